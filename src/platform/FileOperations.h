#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace quorvel {

// The calls through which the library and the other private files change the disk. They behave as the
// system calls of the same names; tests put faults in their way, so that every failure a disk can give
// (an I/O error, a full disk) is tried at every point of a write, and look at the files after each call.
namespace FileOperations {

enum class Kind { Write, Fsync, Fdatasync, Rename, Ftruncate };
constexpr int kindCount = 5;

ssize_t write(int fd, const void* data, size_t size);
int fsync(int fd);
int fdatasync(int fd);
int rename(const char* from, const char* to);
int ftruncate(int fd, off_t length);

// One call as a plan of faults sees it: its kind, its number among the calls of its kind and among all
// calls since the plan (each from 1), for an fsync whether it flushes a folder, and for a rename the path
// it renames to (valid during the call).
struct Call {
    Kind kind = Kind::Write;
    qint64 ofKind = 0;
    qint64 number = 0;
    bool ofFolder = false;
    const char* renamedTo = nullptr;
};
// The error a call is to fail with, or 0. A failing write first writes half of what it was given, as a
// disk that fills up mid-write does, and the write after it fails too (one strike).
using FaultPlan = std::function<int(const Call& call)>;
// Plans faults (nothing: none) and starts counting the calls afresh.
void planFaults(FaultPlan plan);

// A planned failure: the `nth` call of `kind` (1: the next one) fails with `error`.
struct Fault {
    Kind kind = Kind::Write;
    qint64 nth = 1;
    int error = 0;
};
void planFault(std::optional<Fault> fault);
// Failures of the calls of those numbers among all calls.
struct CallFault {
    qint64 call = 1;
    int error = 0;
};
void planCallFaults(std::vector<CallFault> faults);

// The calls of `kind`, and of every kind, since the last plan; how many failures struck.
qint64 calls(Kind kind);
qint64 allCalls();
int faultsStruck();
bool faultStruck();

// Called after each counted call has done its work (or failed), on the thread that made it, with the call:
// a test looks at the files as a kill at that moment leaves them. Set it while no call runs.
using CallObserver = std::function<void(const Call& call)>;
void observeCalls(CallObserver observer);

// Called on the calling thread before each call is counted: a test may hold a thread there, so that its
// calls come after another's whatever the timing. Set it while no call runs.
using CallGate = std::function<void()>;
void gateCalls(CallGate gate);

// While one lives, the calls of its thread are neither counted, failed nor observed: a test reading what
// the files hold, through the program's own reading that may write, stays out of the run it watches.
class Unobserved {
public:
    Unobserved();
    ~Unobserved();
    Unobserved(const Unobserved&) = delete;
    Unobserved& operator=(const Unobserved&) = delete;
};

// While one lives, fsync and fdatasync return at once instead of waiting for the disk; they are still
// counted, failed and observed as planned. Every write and rename still reaches the files, so a test that
// writes thousands of small libraries (and damages and reads them) sees what the program writes: only what
// a power loss would leave is no longer true to life. It holds for every thread of the process.
class FlushesSkipped {
public:
    FlushesSkipped();
    ~FlushesSkipped();
    FlushesSkipped(const FlushesSkipped&) = delete;
    FlushesSkipped& operator=(const FlushesSkipped&) = delete;
};

} // namespace FileOperations

} // namespace quorvel
