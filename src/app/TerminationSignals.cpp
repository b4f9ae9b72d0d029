#include "app/TerminationSignals.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The socket the handler writes to; -1 while no watcher lives.
volatile std::sig_atomic_t handlerSocket = -1;

// Only async-signal-safe calls here: one byte into the socket pair. A full socket drops the byte, which
// loses nothing, as a byte is already waiting to be read.
void noteSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char number = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(handlerSocket, &number, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (handlerSocket != -1) {
        throw std::logic_error("the termination signals are already watched");
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_sockets.data()) != 0) {
        // The program still runs; a signal then ends it as before, with every acknowledged change in the
        // journal.
        qWarning("Quorvel cannot watch for the signals that end it: %s", std::strerror(errno));
        m_sockets = {-1, -1};
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_sockets[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    handlerSocket = m_sockets[1];

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the calls the signal interrupts carry on
    for (std::size_t i = 0; i < watched.size(); ++i) {
        ::sigaction(watched[i], &action, &m_replaced[i]);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (m_sockets[0] == -1) {
        return;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
        ::sigaction(watched[i], &m_replaced[i], nullptr);
    }
    handlerSocket = -1;
    m_notifier.reset();
    ::close(m_sockets[0]);
    ::close(m_sockets[1]);
}

void TerminationSignals::readPending()
{
    char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(m_sockets[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            emit received(int(numbers[i]));
        }
    }
}

} // namespace quorvel
