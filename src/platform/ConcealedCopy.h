#pragma once

#include "runtime/Spawn.h"
#include "runtime/Task.h"

#include <QString>

#include <chrono>
#include <functional>

namespace quorvel {

class Pasteboard;

// How the clearing task waits; the real timer when empty.
using ConcealedCopySleep = std::function<Task<void>(std::chrono::milliseconds)>;

// Puts `text` (a secret, or a link that lets anyone download a file) on the clipboard marked concealed, so
// that clipboard histories skip it, and clears it after `expiry` unless something else was copied since.
// The clearing task refers only to the pasteboard, through a guarded pointer, so closing the window that
// copied does not stop it. Returns that task (it needs no owner).
TaskHandle copyConcealed(Pasteboard& pasteboard, const QString& text, std::chrono::milliseconds expiry,
                         ConcealedCopySleep sleep = {});

} // namespace quorvel
