#pragma once

#include <QString>

namespace quorvel::test {

// What the program wrote to its log while the tests ran: every message of every category, debug ones
// included, as "category: message" lines. The test mains install it first thing, so that a scan for
// secrets can read the log as well as the disk. Messages still reach the console as before (debug ones
// only when QT_LOGGING_RULES asks for them).
class ProgramLog {
public:
    static void install();
    // Everything logged so far, one message a line.
    static QString text();
    // The warnings (and worse) logged so far, one a line: what a user's log shows without debug output.
    static QString warnings();
};

} // namespace quorvel::test
