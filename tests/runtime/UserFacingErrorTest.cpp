/*
 * Checks which sentence a user sees for an exception and what goes to the log beside it.
 * errorSentence() logs only an error whose own text the sentence hides, while
 * loggedErrorSentence() writes one line with the step, the sentence and the type, and none for a
 * cancellation or a null pointer. Both tests walk a table of cases and put a fresh LogCapture
 * around each, which sends Qt's messages to the list named logged.
 */
#include "runtime/UserFacingError.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Network.h"
#include "runtime/RuntimeLog.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace quorvel;

namespace {

// Global because Qt's message handler is a plain function pointer and can carry no state of its
// own. Only one capture at a time can use it meaningfully.
QStringList logged;

void keepMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // The category goes in front so that a case can check it along with the text, as in
    // "quorvel.runtime: Syncing failed". Nothing is filtered out, so a stray message from
    // elsewhere also fails a case that expects silence.
    logged.append(QString::fromUtf8(context.category ? context.category : "") + QStringLiteral(": ") +
                  message);
}

// Collects what is logged while it lives.
class LogCapture {
public:
    // The handler is installed by the member initialiser and the list is cleared afterwards, so
    // each capture starts empty.
    LogCapture() : m_previous(qInstallMessageHandler(keepMessage)) { logged.clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // A copy would put the previous handler back a second time, possibly while another capture is
    // still in use.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    QtMessageHandler m_previous;
};

} // namespace

TEST(UserFacingError, OnlyOurOwnSentencesReachTheUserAndTheRestIsLogged)
{
    const QString unknown = QStringLiteral("Something went wrong. Try again.");
    // A text with a file path in it, which belongs in the log but must not appear in the sentence.
    const QString detail = QStringLiteral("cannot open /home/alice/.local/share/Quorvel/library.json");
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString sentence;
        QString log; // empty: nothing is logged
    };
    // The cases run from an error with a sentence of its own, through errors that get a general
    // one, to a thrown int, which has no text at all, and a null pointer, which means no error and
    // gives an empty sentence.
    const Case cases[] = {
        {"our error", std::make_exception_ptr(AppError::message(QStringLiteral("Invalid key"))),
         QStringLiteral("Invalid key"), QString()},
        {"a library's error", std::make_exception_ptr(std::runtime_error(detail.toStdString())), unknown,
         detail},
        {"out of memory", std::make_exception_ptr(std::bad_alloc()),
         QStringLiteral("Not enough memory to finish this operation."), QString()},
        {"not a standard exception", std::make_exception_ptr(42), unknown,
         QStringLiteral("not a standard exception")},
        {"no error", nullptr, QString(), QString()},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the count below covers the messages of that case alone.
        const LogCapture capture;
        EXPECT_EQ(errorSentence(c.error), c.sentence) << c.name;
        if (c.log.isEmpty()) {
            EXPECT_TRUE(logged.isEmpty()) << c.name;
        } else {
            // Stops the test unless there is exactly one line, since first() needs a list that is
            // not empty.
            ASSERT_EQ(logged.size(), 1) << c.name;
            EXPECT_TRUE(logged.first().contains(c.log)) << c.name << ": " << logged.first().toStdString();
        }
    }
}

TEST(UserFacingError, AFailureShownToTheUserIsLoggedWithWhatWasBeingDoneAndItsType)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString sentence;
        // Fragments that must all occur in the one logged line, in no checked order; what stands
        // between them is left open.
        QStringList logParts; // empty: nothing is logged
    };
    const QString refused = QStringLiteral("Connection refused");
    // Errors with a sentence of their own are logged here too, unlike in the test above, because
    // the line also records which step failed.
    const Case cases[] = {
        {"our error",
         std::make_exception_ptr(AppError::message(QStringLiteral("Relay said no."))),
         QStringLiteral("Relay said no."),
         {QStringLiteral("quorvel.runtime: Syncing failed: Relay said no."),
          QStringLiteral("quorvel::AppError")}},
        {"a failed exchange",
         std::make_exception_ptr(TransportError(refused, QNetworkReply::ConnectionRefusedError, false)),
         refused,
         {QStringLiteral("Syncing failed: Connection refused"), QStringLiteral("quorvel::TransportError"),
          QStringLiteral("network error %1").arg(int(QNetworkReply::ConnectionRefusedError))}},
        // One line for one failure: the own text of an error without a sentence of ours is in it, and
        // nothing else is logged of it.
        {"a library's error",
         std::make_exception_ptr(std::runtime_error("cannot open /home/alice/notes")),
         QStringLiteral("Something went wrong. Try again."),
         {QStringLiteral("quorvel.runtime: Syncing failed: Something went wrong. Try again."),
          QStringLiteral("std::runtime_error: cannot open /home/alice/notes")}},
        {"not a standard exception",
         std::make_exception_ptr(42),
         QStringLiteral("Something went wrong. Try again."),
         {QStringLiteral("Syncing failed: Something went wrong. Try again. (a non-standard exception)")}},
        // One failure told in the words of the step that shows it: what it was thrown after is in its line.
        {"thrown after another failure",
         [] {
             // A lambda called on the spot, because a nested exception can only be built by
             // throwing while another one is being handled.
             try {
                 try {
                     throw std::runtime_error("secret service gone");
                 } catch (...) {
                     // Attaches the runtime_error now being handled to the new AppError. The
                     // expected line names it after the word "after", while the user sees only the
                     // outer sentence.
                     std::throw_with_nested(AppError::message(QStringLiteral("Unlock first.")));
                 }
             } catch (...) {
                 // Taken inside the handler, since current_exception() gives null once the handler
                 // is left. The pointer keeps the outer exception and the one nested in it alive.
                 return std::current_exception();
             }
             // Not reached, as the block above leaves only by an exception; it gives the lambda a
             // return on the remaining path.
             return std::exception_ptr();
         }(),
         QStringLiteral("Unlock first."),
         {QStringLiteral("Syncing failed: Unlock first. (quorvel::AppError; after: Something went wrong. Try "
                         "again. (std::runtime_error: secret service gone))")}},
        {"cancelled", std::make_exception_ptr(CancellationError()), CancellationError().sentence(), {}},
        {"an exchange aborted by a cancellation",
         std::make_exception_ptr(TransportError(QStringLiteral("Operation canceled"),
                                                QNetworkReply::OperationCanceledError, true)),
         QStringLiteral("Operation canceled"),
         {}},
        {"no error", nullptr, QString(), {}},
    };
    for (const Case& c : cases) {
        const LogCapture capture;
        // The step name opens the line: "Syncing" and "Relay said no." become "Syncing failed:
        // Relay said no." The returned sentence does not contain the step.
        EXPECT_EQ(loggedErrorSentence(runtimeLog, "Syncing", c.error), c.sentence) << c.name;
        // A cancellation still returns its sentence; only the log line is left out.
        if (c.logParts.isEmpty()) {
            EXPECT_TRUE(logged.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(logged.size(), 1) << c.name;
        for (const QString& part : c.logParts) {
            EXPECT_TRUE(logged.first().contains(part)) << c.name << ": " << logged.first().toStdString();
        }
    }
}
