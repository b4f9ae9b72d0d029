#pragma once

#include <QtGlobal>
#include <optional>
#include <sys/types.h>

namespace quorvel {

// The calls through which the library and the other private files change the disk. They behave as the
// system calls of the same names; tests put a fault in their way, so that every failure a disk can give
// (an I/O error, a full disk) is tried at every point of a write.
namespace FileOperations {

enum class Kind { Write, Fsync, Fdatasync, Rename, Ftruncate };
constexpr int kindCount = 5;

ssize_t write(int fd, const void* data, size_t size);
int fsync(int fd);
int fdatasync(int fd);
int rename(const char* from, const char* to);
int ftruncate(int fd, off_t length);

// A planned failure: the `nth` call of `kind` (1: the next one) fails with `error`, once. A failing write
// first writes half of what it was given, as a disk that fills up mid-write does, and the call after it
// fails.
struct Fault {
    Kind kind = Kind::Write;
    qint64 nth = 1;
    int error = 0;
};
// Plans `fault` (nothing: none) and starts counting the calls afresh.
void planFault(std::optional<Fault> fault);
// The calls of `kind` since the last planFault.
qint64 calls(Kind kind);
// Whether the planned fault has struck.
bool faultStruck();

} // namespace FileOperations

} // namespace quorvel
