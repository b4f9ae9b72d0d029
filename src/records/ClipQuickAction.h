#pragma once

#include "records/Clip.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorvel {

// The alternative ways to copy an item. Used like an enumeration (ClipQuickAction::cleanLink); the raw
// value is both the menu title and the identity.
class ClipQuickAction {
public:
    enum Case { plain, cleanLink, uppercase, lowercase, screenshotText };

    constexpr ClipQuickAction(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    QString rawValue() const;
    QString title() const { return rawValue(); }
    QString id() const { return rawValue(); }

    // The action whose raw value is exactly the text.
    static std::optional<ClipQuickAction> fromRawValue(const QString& text);
    // All five, in menu order.
    static QList<ClipQuickAction> allCases();

    // The text this action copies for the item, or nothing when it does not apply.
    std::optional<QString> text(const Clip& clip) const;

private:
    Case m_case;
};

inline size_t qHash(ClipQuickAction action, size_t seed = 0)
{
    return ::qHash(int(ClipQuickAction::Case(action)), seed);
}

// The link without its tracking parameters, or nothing when the text is not an http or https URL with a
// host.
std::optional<QString> cleanedLink(const QString& text);

} // namespace quorvel
