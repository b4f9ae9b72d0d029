#pragma once

#include <QApplication>
#include <QWidget>

namespace quorvel {

// Whether `candidate` is `window` or one of its own windows over it (a sheet, an alert, a preview): `window`
// is among the windows that own it.
inline bool isWindowOrItsOwn(const QWidget* candidate, const QWidget& window)
{
    for (const QWidget* owner = candidate; owner;
         owner = owner->parentWidget() ? owner->parentWidget()->window() : nullptr) {
        if (owner == &window) {
            return true;
        }
    }
    return false;
}

// Whether keys typed now go to `window` or to one of its own windows over it.
inline bool windowOrItsOwnHasTheKeyboard(const QWidget& window)
{
    return isWindowOrItsOwn(QApplication::activeWindow(), window);
}

} // namespace quorvel
