#pragma once

#include <QByteArray>

namespace quorvel {

// `bytes` with the byte at `at` replaced by `c`: a file or text damaged in one place.
inline QByteArray withByteAt(QByteArray bytes, qsizetype at, char c)
{
    bytes[at] = c;
    return bytes;
}

} // namespace quorvel
