#pragma once

#include "records/Clip.h"

#include <optional>

namespace quorvel {

class Library;
class VaultSession;

// The readable form of a live item: the stored record of its id, or for a Vault item its opened copy while
// the Vault is open. Nothing for an item that is gone or a Vault item while the Vault is locked.
std::optional<Clip> readableClip(const Library& library, const VaultSession& vault, const Clip& item);

} // namespace quorvel
