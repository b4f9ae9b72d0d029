// The entry point of the program on the desktop.

#include "app/AppIcons.h"
#include "app/AppLog.h"
#include "app/Application.h"
#include "app/CompositionRoot.h"
#include "app/ProgramHeap.h"
#include "app/StartTrace.h"
#include "app/TerminationSignals.h"
#include "platform/SingleInstance.h"
#include "platform/linux/SystemServices.h"
#include "runtime/Detached.h"
#include "runtime/UserFacingError.h"
#include "tray/TrayView.h"

#include <QApplication>

int main(int argc, char** argv)
{
    using namespace quorvel;
    configureProgramHeap();
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));
    QApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    // The start benchmark's timings, when it asks for them.
    const std::unique_ptr<StartTrace> startTrace = StartTrace::fromEnvironment();
    // The program lives in the tray: closing the panel or Settings does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcons::application());

    // One instance per user: a later start (for example the desktop opening a "quorvel://" link) hands its
    // arguments to the running one and ends.
    const QStringList arguments = app.arguments().mid(1);
    SingleInstance instance;
    try {
        if (instance.claim(arguments) == SingleInstance::Role::Forwarded) {
            return 0;
        }
    } catch (const UserFacingError& error) {
        qCCritical(appLog).noquote() << error.sentence();
        return 1;
    }

    // Every service of the program is made here, once, and handed down: the composition root builds what
    // lies below the windows, the application adds the windows.
    Services services;
    try {
        services = makeSystemServices();
    } catch (const UserFacingError& error) {
        qCCritical(appLog).noquote() << error.sentence();
        return 1;
    }
    DesktopServices desktop = makeDesktopServices();
    CompositionRoot root(std::move(services));
    Application program(root, std::move(desktop));
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &program, &Application::openUrls);
    // A logout, `kill`, Ctrl+C or a closed terminal ends the program as the tray menu's Quit does, so that
    // the library is folded on the way out. Declared after the program: the default handlers are back
    // while it is torn down, and a second signal then ends the process at once.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &program, &Application::quit);
    program.start();
    settleProgramHeapOnceOpen(root.store().library());
    if (startTrace) {
        startTrace->follow(program, root.store().library(), program.trayView().browser().searchModel());
    }
    program.openUrls(arguments);
    return app.exec();
}
