#include "platform/FileOperations.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace quorvel::FileOperations {

namespace {

// Each call takes one lock-free look at whether a fault is planned at all; only then the lock.
std::atomic<bool> planned = false;
std::mutex planLock;
std::optional<Fault> plan;
bool struck = false;
bool writeToFail = false; // a failing write wrote half: the next write fails
std::array<std::atomic<qint64>, kindCount> counted{};

// The error the call of `kind` is to fail with, or 0.
int plannedError(Kind kind)
{
    const qint64 number = ++counted[size_t(kind)];
    if (!planned.load(std::memory_order_acquire)) {
        return 0;
    }
    std::lock_guard guard(planLock);
    if (kind == Kind::Write && writeToFail) {
        writeToFail = false;
        return plan->error;
    }
    if (!plan || struck || plan->kind != kind || plan->nth != number) {
        return 0;
    }
    struck = true;
    return plan->error;
}

} // namespace

ssize_t write(int fd, const void* data, size_t size)
{
    if (const int error = plannedError(Kind::Write)) {
        if (size >= 2) {
            std::lock_guard guard(planLock);
            writeToFail = true;
            return ::write(fd, data, size / 2);
        }
        errno = error;
        return -1;
    }
    return ::write(fd, data, size);
}

int fsync(int fd)
{
    if (const int error = plannedError(Kind::Fsync)) {
        errno = error;
        return -1;
    }
    return ::fsync(fd);
}

int fdatasync(int fd)
{
    if (const int error = plannedError(Kind::Fdatasync)) {
        errno = error;
        return -1;
    }
    return ::fdatasync(fd);
}

int rename(const char* from, const char* to)
{
    if (const int error = plannedError(Kind::Rename)) {
        errno = error;
        return -1;
    }
    return std::rename(from, to);
}

int ftruncate(int fd, off_t length)
{
    if (const int error = plannedError(Kind::Ftruncate)) {
        errno = error;
        return -1;
    }
    return ::ftruncate(fd, length);
}

void planFault(std::optional<Fault> fault)
{
    std::lock_guard guard(planLock);
    plan = fault;
    struck = false;
    writeToFail = false;
    for (auto& count : counted) {
        count = 0;
    }
    planned.store(fault.has_value(), std::memory_order_release);
}

qint64 calls(Kind kind)
{
    return counted[size_t(kind)];
}

bool faultStruck()
{
    std::lock_guard guard(planLock);
    return struck;
}

} // namespace quorvel::FileOperations
