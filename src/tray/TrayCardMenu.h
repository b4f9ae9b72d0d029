#pragma once

#include "records/Clip.h"

#include <functional>

class QMenu;

namespace quorvel {

class TrayView;

// Fills a history card's context menu with the entries the item's state allows, bound to the panel's
// operations. `preview` opens the item's expanded preview.
void fillCardMenu(QMenu& menu, TrayView& view, const Clip& clip, const std::function<void()>& preview);

} // namespace quorvel
