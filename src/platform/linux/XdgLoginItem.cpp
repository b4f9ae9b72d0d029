/*
 * Turns launch at login on by writing one desktop entry file and off by removing it. The file is
 * the only state: isEnabled() reads it anew at each call, so edits made by the desktop's own
 * settings count too. Failures while switching leave through fail() as a UserFacingError, whereas
 * a file that cannot be opened for reading simply counts as off.
 */
#include "platform/linux/XdgLoginItem.h"

#include "platform/linux/DesktopEntries.h"
#include "runtime/UserFacingError.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace quorvel {

namespace {

// Never returns, so the steps after a failed check in setEnabled() can rely on that check having
// passed.
[[noreturn]] void fail(bool enabling, const QString& cause)
{
    throw UserFacingError(enabling ? QStringLiteral("Could not turn on launch at login: %1").arg(cause)
                                   : QStringLiteral("Could not turn off launch at login: %1").arg(cause));
}

} // namespace

QString desktopExecValue(const QString& program)
{
    // Inside double quotes, the characters " ` $ \ are escaped with a backslash; the value as a whole is a
    // string, whose own escape rule then doubles every backslash. A literal % is written %%.
    QString quoted;
    for (const auto character : program) {
        if (character == QLatin1Char('"') || character == QLatin1Char('`') || character == QLatin1Char('$') ||
            character == QLatin1Char('\\')) {
            quoted.append(QLatin1Char('\\'));
        }
        quoted.append(character);
    }
    // Runs after the loop so that it also doubles the backslashes added there: $ becomes \$ and
    // then \\$, while one backslash becomes two and then four.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString XdgLoginItem::standardFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

XdgLoginItem::XdgLoginItem(QString autostartFolder, QString executable)
    : m_folder(std::move(autostartFolder)), m_executable(std::move(executable))
{
}

QString XdgLoginItem::entryPath() const
{
    return m_folder + QStringLiteral("/quorvel.desktop");
}

bool XdgLoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const auto entry = readDesktopEntry(file.readAll());
    // Only a Hidden that reads as true or a GNOME switch that reads as false turns the entry off;
    // any other outcome leaves it enabled.
    return desktopBoolean(entry.value(QStringLiteral("Hidden"))) != true &&
           desktopBoolean(entry.value(QStringLiteral("X-GNOME-Autostart-enabled"))) != false;
}

void XdgLoginItem::setEnabled(bool enabled)
{
    if (!enabled) {
        QFile file(entryPath());
        // A missing file is already the wanted state, so switching off twice succeeds.
        if (file.exists() && !file.remove()) {
            fail(false, file.errorString());
        }
        return;
    }
    // desktopExecValue() leaves line breaks alone, and one inside the path would end the Exec line
    // early and turn the rest into a line of its own.
    if (m_executable.contains(QLatin1Char('\n')) || m_executable.contains(QLatin1Char('\r'))) {
        fail(true, QStringLiteral("the program's path holds a line break."));
    }
    if (!QDir().mkpath(m_folder)) {
        fail(true, QStringLiteral("the folder %1 could not be created.").arg(m_folder));
    }
    const auto contents = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quorvel\n"
                                         "Comment=Clipboard history\n"
                                         "Exec=%1\n"
                                         "Icon=quorvel\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecValue(m_executable));
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves an earlier entry intact. The chained checks stop at the first failure, whose text
    // errorString() then gives.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0 || !file.commit()) {
        fail(true, file.errorString());
    }
}

} // namespace quorvel
