#pragma once

#include <QtGlobal>

namespace quorvel {

// The two size limits of the library, in bytes.
struct ClipboardLimits {
    // The most one captured item may hold, text and image together.
    static constexpr qint64 itemBytes = 25 * 1024 * 1024;
    // The most the JSON of one record may take.
    static constexpr qint64 recordBytes = 36 * 1024 * 1024;
};

} // namespace quorvel
