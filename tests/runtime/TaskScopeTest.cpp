/*
 * Checks that a TaskScope owns the tasks spawned in it: destroying the scope discards their
 * frames, cancelAll() ends them, ended tasks leave its count, and an error that was not read is
 * logged. Most tests pass a shared pointer as a coroutine parameter and read its use count, which
 * drops back to 1 when the frame is freed. Extra turns of the event loop give a wrongly surviving
 * task the chance to show itself.
 */
#include "runtime/TaskScope.h"
#include "runtime/AppError.h"
#include "runtime/Network.h"
#include "runtime/RuntimeLog.h"
#include "runtime/Sleep.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Stands in for a window: it owns its tasks through a scope and records what its task did to it.
class FakeWindow : public QObject {
public:
    int answers = 0;
    int failures = 0;

    // The task gets a plain pointer to the window. That holds because the scope is a member of the
    // window, so the task is discarded before the window's memory goes.
    void load(QUrl url, std::shared_ptr<int> keepAlive)
    {
        m_tasks.spawn(fetch(this, std::move(url), keepAlive));
    }
    TaskScope& tasks() { return m_tasks; }

private:
    // A member-style task: it touches the window after its wait, as window code does.
    static Task<void> fetch(FakeWindow* window, QUrl url, std::shared_ptr<int> /*keepAlive*/)
    {
        try {
            auto exchange = send(window->m_network, HttpRequest(QNetworkRequest(url)));
            co_await std::move(exchange);
            ++window->answers;
        } catch (const std::exception&) {
            ++window->failures;
        }
    }

    // Declared before m_tasks and therefore destroyed after it: the tasks, and the requests they
    // wait on, go while the network manager still exists.
    QNetworkAccessManager m_network;
    TaskScope m_tasks; // last: goes first
};

TEST(TaskScopeTest, DestroyingTheOwnerWhileItsTaskWaitsOnTheNetworkDiscardsTheTaskAndAbortsTheRequest)
{
    QTcpServer server; // accepts and never answers
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The server owns the socket; a QPointer turns null if the socket is deleted, where a plain
    // pointer would dangle.
    QPointer<QTcpSocket> connection;
    QObject::connect(&server, &QTcpServer::newConnection,
                     [&] { connection = server.nextPendingConnection(); });

    auto keepAlive = std::make_shared<int>(0);
    auto window = std::make_unique<FakeWindow>();
    window->load(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())), keepAlive);
    // Bytes at the server prove that the request is on its way, so the task is waiting for the
    // reply when the window is destroyed.
    spinUntil([&] { return connection && connection->bytesAvailable() > 0; });
    // One reference is the test's and one sits in the frame of fetch(); the copy held by load()
    // ended with that call.
    EXPECT_EQ(keepAlive.use_count(), 2);

    window.reset(); // under ASan, any later touch of the window would be reported
    EXPECT_EQ(keepAlive.use_count(), 1) << "the task's frame is freed with the scope";
    // The server sees the connection close only if the request was really aborted, not merely
    // forgotten by the task.
    spinUntil([&] { return connection->state() == QAbstractSocket::UnconnectedState; });
    runUntilDone(yieldNow()); // a late resumption, if any were left, would run now
}

// The pointer leads to the test's own unique_ptr, which lies outside the window, so it stays valid
// after reset() has destroyed the window.
Task<void> deletesItsOwner(std::unique_ptr<FakeWindow>* owner, std::shared_ptr<int> afterDelete)
{
    owner->reset(); // the window dies from inside its own task (its scope with it)
    ++*afterDelete; // code up to the next suspension still runs
    co_await yieldNow();
    ++*afterDelete; // never reached
}

TEST(TaskScopeTest, ATaskThatDestroysItsOwnScopeStopsAtItsNextSuspension)
{
    auto window = std::make_unique<FakeWindow>();
    auto counter = std::make_shared<int>(0);
    window->tasks().spawn(deletesItsOwner(&window, counter));
    spinUntil([&] { return !window; });
    // Two more turns would let a leftover resumption run and raise the counter from 1 to 2.
    runUntilDone(yieldNow());
    runUntilDone(yieldNow());
    EXPECT_EQ(*counter, 1);
    EXPECT_EQ(counter.use_count(), 1);
}

Task<void> sleepsLong(std::shared_ptr<int> /*keepAlive*/)
{
    co_await sleepFor(1h);
}

TEST(TaskScopeTest, CancelAllEndsTasksAndEndedTasksAreForgotten)
{
    TaskScope scope;
    auto keepAlive = std::make_shared<int>(0);
    TaskHandle first = scope.spawn(sleepsLong(keepAlive));
    TaskHandle second = scope.spawn(sleepsLong(keepAlive));
    // The tasks count from the moment they are spawned, before either body has run.
    EXPECT_EQ(scope.activeCount(), 2);
    // Lets the bodies start and enter their sleep, so that cancelAll() has waiting tasks to wake.
    runUntilDone(yieldNow());

    scope.cancelAll();
    spinUntil([&] { return first.isDone() && second.isDone(); });
    EXPECT_EQ(scope.activeCount(), 0);
    EXPECT_EQ(keepAlive.use_count(), 1);
}

TEST(TaskScopeTest, ATaskDiscardedBeforeItStartedNeverRunsAndItsWaitersSeeItEnd)
{
    auto ran = std::make_shared<int>(0);
    std::optional<TaskHandle> handle;
    {
        TaskScope scope;
        // The null owner would be dereferenced by the first line of the body. It never is, because
        // the scope ends before the event loop turns.
        handle = scope.spawn(deletesItsOwner(nullptr, ran));
    }
    EXPECT_TRUE(handle->isDone());
    // Waiting on a discarded task has to return; if its end were not reported, this would not
    // finish.
    runUntilDone(handle->wait());
    EXPECT_EQ(*ran, 0);
    EXPECT_EQ(ran.use_count(), 1);
}

// Collects what the runtime logs.
class RuntimeLogCapture {
public:
    RuntimeLogCapture()
    {
        // The list is shared by all captures, so lines from an earlier one must go before this one
        // starts.
        lines().clear();
        m_previous = qInstallMessageHandler(&record);
    }
    ~RuntimeLogCapture() { qInstallMessageHandler(m_previous); }
    // Static because Qt takes the message handler as a plain function pointer, so record() has no
    // object in which to keep the lines.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static void record(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        // The category can be null, hence the check before the comparison. Messages of other
        // categories are dropped, so output from Qt itself cannot upset the line counts.
        if (context.category && QLatin1String(context.category) == QLatin1String("quorvel.runtime")) {
            lines().append(message);
        }
    }
    QtMessageHandler m_previous = nullptr;
};

Task<void> failsWith(std::exception_ptr error)
{
    co_await yieldNow();
    std::rethrow_exception(error);
}

TEST(TaskScopeTest, AnErrorNobodyAwaitedIsLoggedWithItsSentenceAndType)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        // Reading the error through the handle counts as taking notice of it, and it is then not
        // logged.
        bool readThroughHandle;
        bool logged;
    };
    const Case cases[] = {
        {"dropped handle", std::make_exception_ptr(AppError::message(QStringLiteral("Relay said no."))),
         false, true},
        {"error read", std::make_exception_ptr(AppError::message(QStringLiteral("Relay said no."))), true,
         false},
        {"cancelled", std::make_exception_ptr(CancellationError()), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeLogCapture log;
        {
            TaskScope scope;
            TaskHandle handle = scope.spawn(failsWith(c.error));
            // Asking isDone() does not count as reading the error: the first case does just this
            // and still expects its line.
            spinUntil([&] { return handle.isDone(); });
            if (c.readThroughHandle) {
                EXPECT_TRUE(handle.error());
            }
        }
        if (c.logged) {
            // An assertion that stops the test, because first() must not be called on an empty
            // list.
            ASSERT_EQ(log.lines().size(), 1);
            EXPECT_TRUE(log.lines().first().contains(QStringLiteral("Relay said no.")));
            EXPECT_TRUE(log.lines().first().contains(QStringLiteral("quorvel::AppError")));
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
        }
    }
}

} // namespace
} // namespace quorvel
