#pragma once

#include "records/Clip.h"

#include <QByteArrayView>
#include <optional>

namespace quorvel {

// Reads one library record straight from its compact JSON text, in one pass and without building a JSON
// document, which is most of the time of opening a large library. It reads exactly what the JSON reader
// and the record's own reader give, and gives nothing for whatever it does not handle itself (a member
// name with an escape, a member it does not know, a surrogate escape, a repeated member, a
// missing member or one of the wrong type, text that is not valid UTF-8): the caller then parses that
// record the ordinary way, which also gives the ordinary refusal.
std::optional<Clip> readClipRecord(QByteArrayView json);

} // namespace quorvel
