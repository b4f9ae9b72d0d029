#pragma once

#include "runtime/UserFacingError.h"

namespace quorvel {

// What writeFileAtomically and renameDurably (PrivateFiles.h) throw when the new content took the file's
// name but the folder could not be flushed after it: the file holds the new content now, and only a power
// loss could still bring the old one back. A caller that keeps track of the file takes the new content as
// the file's.
class FileReplacedButNotFlushed : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

} // namespace quorvel
