#pragma once

#include <QSettings>
#include <memory>

namespace quorvel {

// The per-user preferences store: an INI file, ~/.config/Quorvel/Quorvel.conf.
// QSettings objects are reentrant, not thread-safe, so each caller opens its own; they share one cache.
// Tests point it elsewhere with QStandardPaths::setTestModeEnabled or XDG_CONFIG_HOME.
std::unique_ptr<QSettings> openPreferences();

} // namespace quorvel
