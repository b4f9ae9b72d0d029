#pragma once

#include <QString>

namespace quorvel {

class Library;
struct Clip;

// How an item stands with the relay, as its card says it: "Local" while the library is not paired; a change
// still queued is "Paused", "Retry queued" after a failed pass, else "Pending"; a record the relay holds is
// "Synced".
QString syncState(const Library& library, const Clip& record);

} // namespace quorvel
