// The entry point of the program on the desktop.

#include "app/AppIcons.h"
#include "app/AppLog.h"
#include "app/Application.h"
#include "app/CompositionRoot.h"
#include "app/StartTrace.h"
#include "app/TerminationSignals.h"
#include "platform/SingleInstance.h"
#include "platform/linux/SystemServices.h"
#include "runtime/Detached.h"
#include "runtime/UserFacingError.h"
#include "tray/TrayView.h"

#include <QApplication>

#include <algorithm>
#include <malloc.h>
#include <thread>

int main(int argc, char** argv)
{
    using namespace quorvel;
    // The threads that read the library at start each grow a heap of their own, and by default in steps of
    // 128 KiB, each a change of the process's memory map that every other thread's page faults wait for:
    // with steps of 8 MiB the records of a large library are parsed in about two thirds of the time. The
    // room of a step is only reserved; nothing counts as used before it is written.
    mallopt(M_TOP_PAD, 8 * 1024 * 1024);
    // A heap per processor, instead of the default eight per processor: the program's thirty-odd threads
    // (the library's readers, the search feed's and the pools' workers) would each keep a heap of their own,
    // and the feed's working memory, freed between the blocks the index and the records keep, leaves each of
    // them with pages partly used that no trim can hand back. With as many heaps as threads can run at once,
    // they rarely wait for each other, and at 100,000 items about 100 bytes per item less stay resident.
    mallopt(M_ARENA_MAX, int(std::max(2U, std::thread::hardware_concurrency())));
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
    if (startTrace) {
        startTrace->follow(program, root.store(), program.trayView().searchModel());
    }
    program.openUrls(arguments);
    return app.exec();
}
