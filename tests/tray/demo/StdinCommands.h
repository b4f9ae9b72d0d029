#pragma once

// Reads the demos' commands from standard input, one a line, without blocking the event loop.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>
#include <unistd.h>

namespace quorvel::sample {

// Calls `run` with each trimmed line that arrives on standard input while `context` lives.
inline std::unique_ptr<QSocketNotifier> readCommands(QObject* context,
                                                     std::function<void(const QString&)> run)
{
    auto input = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    auto pending = std::make_shared<QByteArray>();
    QSocketNotifier* notifier = input.get();
    QObject::connect(
        notifier, &QSocketNotifier::activated, context, [notifier, pending, run = std::move(run)] {
            char buffer[4096];
            const ssize_t count = ::read(0, buffer, sizeof buffer);
            if (count <= 0) {
                notifier->setEnabled(false);
                return;
            }
            pending->append(buffer, count);
            for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
                run(QString::fromUtf8(pending->left(end)).trimmed());
                pending->remove(0, end + 1);
            }
        });
    return input;
}

} // namespace quorvel::sample
