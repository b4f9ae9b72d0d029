/*
 * Sends five disk calls through one path: run() has count() number the call and choose an error
 * for it, then performs or fails it, then shows it to the observer. The plan, the strike count and
 * the pending write failure are shared under planLock, while the counters and on/off flags are
 * atomics. A new plan resets the counters, so it must be set before the calls it is to number. The
 * observer and the gate have no lock of their own.
 */
#include "platform/FileOperations.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::FileOperations {

namespace {

// Each call takes one lock-free look at whether anything is planned or observed at all; only then a lock.
std::atomic<bool> planned = false;
std::mutex planLock;
FaultPlan plan;
int struck = 0;
int writeToFail = 0; // a failing write wrote half: the next write fails with this error
std::array<std::atomic<qint64>, kindCount> counted{};
std::atomic<qint64> countedAll = 0;
std::atomic<bool> observed = false;
CallObserver observer;
std::atomic<bool> gated = false;
CallGate gate;
// A depth rather than a flag, so nested Unobserved objects on one thread take effect until the
// outermost ends.
thread_local int unobserved = 0;
std::atomic<int> flushesSkipped = 0;

bool isFolder(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// The call as counted, with the error it is to fail with (0: none); nothing when its thread's calls are
// not counted.
std::optional<std::pair<Call, int>> count(Kind kind, int fd, const char* renamedTo)
{
    if (unobserved > 0) {
        return std::nullopt;
    }
    if (gated.load(std::memory_order_acquire)) {
        gate();
    }
    // Numbered even without a plan. The third call overall that is the first fsync gets ofKind 1
    // and number 3.
    Call call{kind, ++counted[size_t(kind)], ++countedAll, false, renamedTo};
    if (!planned.load(std::memory_order_acquire)) {
        return std::pair{call, 0};
    }
    // Filled in only under a plan; without one an observer sees false even for a folder. The fstat
    // runs before the lock is taken.
    call.ofFolder = kind == Kind::Fsync && isFolder(fd);
    std::lock_guard guard(planLock);
    // The second half of an earlier strike: it uses up the pending error without asking the plan
    // or adding to struck. If write 3 fails halfway, write 4 fails too and struck stays 1.
    if (kind == Kind::Write && writeToFail) {
        return std::pair{call, std::exchange(writeToFail, 0)};
    }
    // The plan runs with planLock held, so it must not call planFaults() or faultsStruck(), which
    // lock the same mutex.
    const int error = plan ? plan(call) : 0;
    struck += error ? 1 : 0;
    return std::pair{call, error};
}

// Runs `perform` unless the call is to fail, then shows the call to the observer.
template <typename Result, typename Perform, typename Fail>
Result run(Kind kind, int fd, Perform&& perform, Fail&& fail, const char* renamedTo = nullptr)
{
    const auto counting = count(kind, fd, renamedTo);
    const int error = counting ? counting->second : 0;
    const Result result = error ? fail(error) : perform();
    if (counting && observed.load(std::memory_order_acquire)) {
        // The observer may make calls that change errno, which the caller still needs to read
        // after a -1.
        const int kept = errno;
        observer(counting->first);
        errno = kept;
    }
    return result;
}

int failWith(int error)
{
    errno = error;
    return -1;
}

} // namespace

ssize_t write(int fd, const void* data, size_t size)
{
    return run<ssize_t>(
        Kind::Write, fd, [&] { return ::write(fd, data, size); },
        [&](int error) -> ssize_t {
            // Given 10 bytes, 5 are written and returned as a short write; the error comes with
            // the next write. A single byte has no half, so it fails at once and leaves nothing
            // pending.
            if (size >= 2) {
                std::lock_guard guard(planLock);
                writeToFail = error;
                return ::write(fd, data, size / 2);
            }
            return failWith(error);
        });
}

int fsync(int fd)
{
    return run<int>(
        Kind::Fsync, fd, [&] { return flushesSkipped > 0 ? 0 : ::fsync(fd); }, failWith);
}

int fdatasync(int fd)
{
    return run<int>(
        Kind::Fdatasync, fd, [&] { return flushesSkipped > 0 ? 0 : ::fdatasync(fd); }, failWith);
}

int rename(const char* from, const char* to)
{
    return run<int>(
        Kind::Rename, -1, [&] { return std::rename(from, to); }, failWith, to);
}

int ftruncate(int fd, off_t length)
{
    return run<int>(
        Kind::Ftruncate, fd, [&] { return ::ftruncate(fd, length); }, failWith);
}

void planFaults(FaultPlan faults)
{
    std::lock_guard guard(planLock);
    plan = std::move(faults);
    struck = 0;
    writeToFail = 0;
    for (auto& calls : counted) {
        calls = 0;
    }
    countedAll = 0;
    // An empty plan stores false, which puts count() back on its lock-free way out.
    planned.store(bool(plan), std::memory_order_release);
}

void planFault(std::optional<Fault> fault)
{
    if (!fault) {
        planFaults(nullptr);
        return;
    }
    planFaults([fault = *fault](const Call& call) {
        return call.kind == fault.kind && call.ofKind == fault.nth ? fault.error : 0;
    });
}

void planCallFaults(std::vector<CallFault> faults)
{
    planFaults([faults = std::move(faults)](const Call& call) {
        // When two entries name the same call, the first in the list wins.
        for (const CallFault& fault : faults) {
            if (fault.call == call.number) {
                return fault.error;
            }
        }
        return 0;
    });
}

qint64 calls(Kind kind)
{
    return counted[size_t(kind)];
}

qint64 allCalls()
{
    return countedAll;
}

int faultsStruck()
{
    std::lock_guard guard(planLock);
    return struck;
}

bool faultStruck()
{
    return faultsStruck() > 0;
}

void observeCalls(CallObserver callObserver)
{
    // Turned off before the swap so that later calls skip the observer meanwhile; this does not
    // wait for a call already inside it.
    observed.store(false, std::memory_order_release);
    observer = std::move(callObserver);
    observed.store(bool(observer), std::memory_order_release);
}

void gateCalls(CallGate callGate)
{
    gated.store(false, std::memory_order_release);
    gate = std::move(callGate);
    gated.store(bool(gate), std::memory_order_release);
}

Unobserved::Unobserved()
{
    ++unobserved;
}

Unobserved::~Unobserved()
{
    --unobserved;
}

FlushesSkipped::FlushesSkipped()
{
    ++flushesSkipped;
}

FlushesSkipped::~FlushesSkipped()
{
    --flushesSkipped;
}

} // namespace quorvel::FileOperations
