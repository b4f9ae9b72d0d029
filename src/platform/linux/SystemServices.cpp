#include "platform/linux/SystemServices.h"

#include "platform/Preferences.h"

#include <QGuiApplication>

namespace quorvel {

namespace {

bool guiApplicationActive()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

GuiApplicationState::GuiApplicationState(QObject* parent)
    : ApplicationState(parent), m_active(guiApplicationActive())
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this] {
            const bool active = guiApplicationActive();
            if (active != m_active) {
                m_active = active;
                emit activeChanged(active);
            }
        });
    }
}

bool GuiApplicationState::isActive() const
{
    return m_active;
}

Services makeSystemServices()
{
    Services services;
    services.secretStore = makeSystemSecretStore(QStringLiteral("com.quorvel.vault"));
    services.preferences = [] { return openPreferences(); };
    services.deviceAuthenticator = [] { return makeDeviceAuthenticator(); };
    services.textRecognizer = defaultTextRecognizer();
    services.powerState = systemPowerState();
    services.applicationState = std::make_shared<GuiApplicationState>();
    services.clock = systemClock();
    return services;
}

} // namespace quorvel
