#pragma once

#include <QLoggingCategory>

namespace quorvel {

// The file cards' messages ("quorvel.filecards"): failed reads of copied files, uploads and card actions.
// Never a file key or a file's content.
Q_DECLARE_LOGGING_CATEGORY(fileCardsLog)

} // namespace quorvel
