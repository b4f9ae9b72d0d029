#pragma once

#include "support/RunTask.h"

#include "platform/linux/X11Connection.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <signal.h>
#include <stdexcept>

namespace quorvel {

// Runs a command-line tool (xclip, xdotool) to its end while the event loop keeps running, so that this
// process can answer the tool's requests (a clipboard read asks the owner, which may be us). Returns its
// standard output when asked to keep it; throws when the tool fails.
inline QByteArray runTool(const QStringList& command, const QByteArray& input = {}, bool keepOutput = false)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!keepOutput) {
        // xclip leaves a child behind that holds the clipboard; it must not hold a pipe of ours.
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted()) {
        throw std::runtime_error("could not start " + command.first().toStdString());
    }
    process.write(input);
    process.closeWriteChannel();
    QByteArray output;
    spinUntil([&] {
        output += process.readAllStandardOutput();
        return process.state() == QProcess::NotRunning;
    });
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(command.join(QLatin1Char(' ')).toStdString() + " failed");
    }
    return output;
}

// Another client's copy to the clipboard, offered under one MIME type.
inline void copyWithXclip(const QString& type, const QByteArray& bytes)
{
    runTool({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
             QStringLiteral("-t"), type, QStringLiteral("-i")},
            bytes);
}

// Another client's read of the clipboard under one MIME type ("TARGETS" lists the offered types).
inline QByteArray readWithXclip(const QString& type)
{
    return runTool({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                    QStringLiteral("-t"), type, QStringLiteral("-o")},
                   {}, true);
}

inline void xdotool(const QStringList& arguments)
{
    runTool(QStringList{QStringLiteral("xdotool")} + arguments);
}

// Whether keys typed now reach `window`: the X server's input focus is on it, Qt has been told so, and Qt
// counts it as the active window.
inline bool hasTheKeyboard(const QWidget& window)
{
    if (!window.isVisible() || !window.isActiveWindow() ||
        QGuiApplication::focusWindow() != window.windowHandle()) {
        return false;
    }
    xcb_connection_t* xcb = x11::qtConnection()->xcb;
    const x11::Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    return focus && focus->focus == window.winId();
}

// Stops the session's window manager until the end of the scope, as a busy desktop holds it up: what needs
// it (mapping a window, handing the keyboard to it) waits and is done once it runs again.
class StoppedWindowManager {
public:
    StoppedWindowManager()
    {
        const char* pid = std::getenv("QUORVEL_X11_WINDOW_MANAGER_PID");
        m_pid = pid ? std::atoi(pid) : 0;
        if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0) {
            throw std::runtime_error("the session's window manager could not be stopped");
        }
    }
    ~StoppedWindowManager() { ::kill(m_pid, SIGCONT); }
    StoppedWindowManager(const StoppedWindowManager&) = delete;
    StoppedWindowManager& operator=(const StoppedWindowManager&) = delete;

private:
    pid_t m_pid = 0;
};

// The line-edit program of helpers/PasteTarget.cpp, running as a second application.
class PasteTarget {
public:
    explicit PasteTarget(const QString& title = QStringLiteral("Paste target"))
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
            }
        });
        m_process.start(QStringLiteral(QUORVEL_PASTE_TARGET), {title});
        if (!m_process.waitForStarted()) {
            throw std::runtime_error("could not start the paste target");
        }
        awaitLine(QStringLiteral("ready"));
    }
    ~PasteTarget()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    qint64 processId() const { return m_process.processId(); }
    void quit()
    {
        m_process.kill();
        spinUntil([this] { return m_process.state() == QProcess::NotRunning; });
    }
    // Waits until the program has printed `line`.
    void awaitLine(const QString& line)
    {
        spinUntil([&] { return m_lines.contains(line); });
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

} // namespace quorvel
