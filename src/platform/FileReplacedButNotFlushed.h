#pragma once

#include "runtime/UserFacingError.h"

namespace quorvel {

// What writeFileAtomically and renameDurably (PrivateFiles.h) throw when the new content took the file's
// name but the folder could not be flushed after it: the file holds the new content now, and only a power
// loss could still bring the old one back. A caller that keeps track of the file takes the new content as
// the file's.
class FileReplacedButNotFlushed : public UserFacingError {
public:
    // `sentence` names the file that was saved; `folder` and `reason` say which folder could not be
    // flushed, and why.
    FileReplacedButNotFlushed(QString sentence, QString folder, QString reason)
        : UserFacingError(std::move(sentence)), m_folder(std::move(folder)), m_reason(std::move(reason))
    {
    }
    const QString& folder() const { return m_folder; }
    const QString& reason() const { return m_reason; }

private:
    QString m_folder;
    QString m_reason;
};

} // namespace quorvel
