/*
 * Computes how a file size divides into chunks, labels and hashes those chunks, and moves their
 * bytes through one POSIX descriptor. An object starts in one of the two factories and owns its
 * descriptor until it is closed, destroyed or moved from. Reads and writes advance the
 * descriptor's own offset, so chunks pass in file order and another pass needs rewind() first.
 */
#include "transfers/ChunkFile.h"

#include "platform/Base64.h"
#include "records/AccountCrypto.h"
#include "runtime/AppError.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr qint64 chunkBytes = 4194304;

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

qint64 chunkCountFor(qint64 size)
{
    // Rounds up, and the shift by 22 divides by 4194304: 4194305 bytes give 8388608 >> 22 = 2
    // chunks, and an empty file gives 0.
    return (size + chunkBytes - 1) >> 22;
}

qint64 chunkLengthAt(qint64 size, qint64 index)
{
    // For 10000000 bytes, index 2 gives 10000000 - 8388608 = 1611392; index 3 lies past the end
    // and is clamped to 0.
    return std::clamp<qint64>(size - index * chunkBytes, 0, chunkBytes);
}

QString chunkHash(const QByteArray& chunk)
{
    return encodeBase64(AccountCrypto::sha256(chunk));
}

QString chunkHash(const char* chunk, qint64 size)
{
    // The array only borrows the caller's buffer, so a chunk is hashed without being copied.
    return chunkHash(QByteArray::fromRawData(chunk, size));
}

QByteArray chunkAad(const QString& id, qint64 index)
{
    return id.toUtf8() + ':' + QByteArray::number(index);
}

ChunkFile ChunkFile::openForReading(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw AppError::message(QStringLiteral("Could not open \"%1\": %2.").arg(path, reason(errno)));
    }
    return ChunkFile(fd, path);
}

ChunkFile ChunkFile::createExclusive(const QString& path)
{
    // O_EXCL makes the existence check and the creation one step, so no other process can slip a
    // file in between.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw AppError::message(QStringLiteral("Could not create \"%1\": %2.").arg(path, reason(errno)));
    }
    return ChunkFile(fd, path);
}

ChunkFile::ChunkFile(ChunkFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

ChunkFile& ChunkFile::operator=(ChunkFile&& other) noexcept
{
    if (this != &other) {
        // The old descriptor must go before it is overwritten, or it would leak.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

ChunkFile::~ChunkFile()
{
    close();
}

void ChunkFile::fail(const QString& action) const
{
    // Reads errno, so it has to be called straight after the failed system call.
    throw AppError::message(QStringLiteral("Could not %1 \"%2\": %3.").arg(action, m_path, reason(errno)));
}

QByteArray ChunkFile::read(qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Cuts off the uninitialized tail when the file ended early.
    bytes.truncate(readInto(bytes.data(), count));
    return bytes;
}

qint64 ChunkFile::readInto(char* buffer, qint64 count)
{
    qint64 filled = 0;
    while (filled < count) {
        // One call may deliver less than was asked, so the loop goes on until the count is reached
        // or the file ends.
        const ssize_t got = ::read(m_fd, buffer + filled, size_t(count - filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(QStringLiteral("read"));
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    return filled;
}

void ChunkFile::rewind()
{
    if (::lseek(m_fd, 0, SEEK_SET) != 0) {
        fail(QStringLiteral("rewind"));
    }
}

void ChunkFile::write(const char* bytes, qint64 count)
{
    qint64 written = 0;
    while (written < count) {
        const ssize_t put = ::write(m_fd, bytes + written, size_t(count - written));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(QStringLiteral("write"));
        }
        written += put;
    }
}

void ChunkFile::sync()
{
    if (::fsync(m_fd) != 0) {
        fail(QStringLiteral("flush"));
    }
}

void ChunkFile::close() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace quorvel
