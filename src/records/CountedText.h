#pragma once

#include <QString>

namespace quorvel {

// A sentence about a number of things, in the form that agrees with the number: `singular` for exactly one,
// `plural` otherwise (none too: "0 changes queued"). Both forms hold "%1" where the number goes.
inline QString countedText(qint64 count, const QString& singular, const QString& plural)
{
    return (count == 1 ? singular : plural).arg(count);
}

// A number and what it counts, agreeing with it, for the lines of the log: "1 item", "0 items",
// "12 changes". `noun` is the singular; every noun the log counts makes its plural with an "s".
inline QString countedNoun(qint64 count, const QString& noun)
{
    return countedText(count, QStringLiteral("%1 ") + noun, QStringLiteral("%1 ") + noun + u's');
}

} // namespace quorvel
