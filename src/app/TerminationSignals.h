#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <memory>

namespace quorvel {

// The signals that end a process from outside (SIGTERM from a logout or `kill`, SIGINT from Ctrl+C, SIGHUP
// from a closed terminal) as a Qt signal on the main thread, so that the program ends through its own quit
// and its teardown runs: without it the process dies where it stands, leaving the library unfolded. The
// handler only writes the signal's number into a socket pair, which a QSocketNotifier reads on the event
// loop. One watcher at a time per process; the handlers it replaced come back when it goes.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    static constexpr std::array<int, 3> watched{SIGTERM, SIGINT, SIGHUP};

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void received(int signalNumber);

private:
    void readPending();

    std::array<int, 2> m_sockets{-1, -1}; // [0] read by the notifier, [1] written by the handler
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::array<struct sigaction, watched.size()> m_replaced{};
};

} // namespace quorvel
