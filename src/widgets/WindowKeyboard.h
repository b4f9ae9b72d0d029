#pragma once

#include <QApplication>
#include <QWidget>

namespace quorvel {

// Whether keys typed now go to `window` or to one of its own windows over it (a sheet, an alert, a preview):
// the application's active window is `window` or has it among its owners.
inline bool windowOrItsOwnHasTheKeyboard(const QWidget& window)
{
    for (const QWidget* active = QApplication::activeWindow(); active;
         active = active->parentWidget() ? active->parentWidget()->window() : nullptr) {
        if (active == &window) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel
