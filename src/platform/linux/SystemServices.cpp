#include "platform/linux/SystemServices.h"

#include "platform/Preferences.h"
#include "platform/PrivateFiles.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/PamDeviceAuthenticator.h"
#include "platform/linux/PopplerPdfDocument.h"
#include "platform/linux/PowerProfiles.h"
#include "platform/linux/TesseractTextRecognizer.h"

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
            // Qt hands on the window system's reports in batches, and one batch can hold a loss of the
            // keyboard that was held back for a while and the keyboard coming back to a window of the
            // program: only the state after the batch counts.
            if (!m_settlePending) {
                m_settlePending = true;
                QMetaObject::invokeMethod(this, &GuiApplicationState::settle, Qt::QueuedConnection);
            }
        });
    }
}

void GuiApplicationState::settle()
{
    m_settlePending = false;
    const bool active = guiApplicationActive();
    if (active != m_active) {
        m_active = active;
        emit activeChanged(active);
    }
}

bool GuiApplicationState::isActive() const
{
    return m_active;
}

Services makeSystemServices()
{
    Services services;
    services.secretStore = std::make_shared<KeychainSecretStore>(QStringLiteral("com.quorvel.vault"));
    services.dataFolder = defaultDataFolder();
    services.preferences = openPreferences();
    services.deviceAuthenticator = []() -> std::shared_ptr<DeviceAuthenticator> {
        return std::make_shared<PamDeviceAuthenticator>();
    };
    services.textRecognizer = std::make_shared<TesseractTextRecognizer>();
    services.powerState = std::make_shared<ProfilesPowerState>();
    services.applicationState = std::make_shared<GuiApplicationState>();
    services.clock = systemClock();
    services.pdfReader = openPdfDocument;
    return services;
}

} // namespace quorvel
