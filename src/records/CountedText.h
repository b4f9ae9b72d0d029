#pragma once

#include <QString>

namespace quorvel {

// A sentence about a number of things, in the form that agrees with the number: `singular` for exactly one,
// `plural` otherwise (none too: "0 changes queued"). Both forms hold "%1" where the number goes.
inline QString countedText(qint64 count, const QString& singular, const QString& plural)
{
    return (count == 1 ? singular : plural).arg(count);
}

} // namespace quorvel
