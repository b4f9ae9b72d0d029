#include "support/ProgramLog.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

namespace quorvel::test {

namespace {

struct Captured {
    QMutex mutex; // the program logs from worker threads too
    QStringList lines;
    QStringList warnings;
    QtMessageHandler console = nullptr;
    bool consoleShowsDebug = false;
};

Captured& captured()
{
    // Never destroyed: a worker may still log while the statics of an ending test process go.
    static auto* log = new Captured;
    return *log;
}

void keep(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Captured& log = captured();
    {
        const QMutexLocker lock(&log.mutex);
        const QString line = QString::fromUtf8(context.category ? context.category : "default") +
                             QStringLiteral(": ") + message;
        log.lines.append(line);
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            log.warnings.append(line);
        }
    }
    if (log.console && (type != QtDebugMsg || log.consoleShowsDebug)) {
        log.console(type, context, message);
    }
}

} // namespace

void ProgramLog::install()
{
    Captured& log = captured();
    // The program's debug messages are off unless asked for; the scan reads them all the same.
    log.consoleShowsDebug = qEnvironmentVariableIsSet("QT_LOGGING_RULES");
    QLoggingCategory::setFilterRules(QStringLiteral("quorvel.*.debug=true"));
    log.console = qInstallMessageHandler(keep);
}

QString ProgramLog::text()
{
    Captured& log = captured();
    const QMutexLocker lock(&log.mutex);
    return log.lines.join(u'\n');
}

QString ProgramLog::warnings()
{
    Captured& log = captured();
    const QMutexLocker lock(&log.mutex);
    return log.warnings.join(u'\n');
}

} // namespace quorvel::test
