/*
 * Builds the button and drop-down menu that filter a search by kind and by age in days. A pick in
 * the menu only emits a signal; the stored pair changes in `setValues`, which the owner of the
 * values calls and which leads to `redraw`. There the icon, the pressed look and the ticks are all
 * derived from that pair.
 */
#include "widgets/SearchFilters.h"

#include "widgets/SymbolIcon.h"

#include <QActionGroup>
#include <QMenu>

namespace quorvel {

const QStringList& SearchFilters::kinds()
{
    static const QStringList list{QStringLiteral("All"), QStringLiteral("Text"), QStringLiteral("Link"),
                                  QStringLiteral("Image"), QStringLiteral("File")};
    return list;
}

// The example application is one of this desktop's, written as the search matches it (its shown name).
QString SearchFilters::placeholder()
{
    return QStringLiteral("Search · app:Firefox type:image");
}

QString SearchFilters::tokenHint()
{
    return QStringLiteral("Also: app:Firefox category:Work device:Linux after:2026-10-01");
}

const QList<QPair<int, QString>>& SearchFilters::ages()
{
    // 0 stands for no age limit, and `isFiltered` and "Clear filters" rely on that number.
    static const QList<QPair<int, QString>> list{{0, QStringLiteral("Any time")},
                                                 {1, QStringLiteral("Last 24 hours")},
                                                 {7, QStringLiteral("Last 7 days")},
                                                 {30, QStringLiteral("Last 30 days")}};
    return list;
}

bool SearchFilters::isFiltered(const QString& kind, int days)
{
    // Either value is enough: "All" with 7 days is filtered, "All" with 0 is not. The comparison
    // is case-sensitive, so "all" counts as a filter.
    return kind != QLatin1String("All") || days != 0;
}

QString SearchFilters::symbol(const QString& kind, int days)
{
    return isFiltered(kind, days) ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                  : QStringLiteral("line.3.horizontal.decrease.circle");
}

SearchFilters::SearchFilters(QWidget* parent)
    : QToolButton(parent), m_kindGroup(new QActionGroup(this)), m_ageGroup(new QActionGroup(this))
{
    setToolTip(QStringLiteral("Filter by type or date"));
    setAccessibleName(QStringLiteral("Search filters"));
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // Checked while a filter is set: drawn pressed in, in the palette's own colours, beside the filled
    // symbol.
    setCheckable(true);

    auto* menu = new QMenu(this);
    menu->addSection(QStringLiteral("Type"));
    for (const QString& kind : kinds()) {
        QAction* action = menu->addAction(kind, this, [this, kind] { emit kindChosen(kind); });
        action->setCheckable(true);
        // `redraw` finds the entry to tick by this data, not by its title.
        action->setData(kind);
        m_kindGroup->addAction(action);
    }
    menu->addSection(QStringLiteral("Copied"));
    for (const auto& [days, title] : ages()) {
        QAction* action = menu->addAction(title, this, [this, days = days] { emit daysChosen(days); });
        action->setCheckable(true);
        action->setData(days);
        m_ageGroup->addAction(action);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Clear filters"), this, [this] {
        // Two separate signals, kind first: a slot run by the first one still finds the old age in
        // `days()`.
        emit kindChosen(QStringLiteral("All"));
        emit daysChosen(0);
    });
    QAction* hint = menu->addAction(tokenHint());
    // Disabled, so the hint reads as a line of text and cannot be picked.
    hint->setEnabled(false);
    setMenu(menu);
    redraw();
}

// Emits nothing, so the owner can call it from its handlers for `kindChosen` and `daysChosen`
// without a loop.
void SearchFilters::setValues(const QString& kind, int days)
{
    m_kind = kind;
    m_days = days;
    redraw();
}

void SearchFilters::redraw()
{
    setIcon(SymbolIcon::icon(symbol(m_kind, m_days), palette().color(QPalette::ButtonText)));
    setChecked(isFiltered(m_kind, m_days));
    for (QAction* action : m_kindGroup->actions()) {
        // A kind that is not in `kinds()` leaves the whole group without a tick; the same goes for
        // an age not in `ages()`.
        action->setChecked(action->data().toString() == m_kind);
    }
    for (QAction* action : m_ageGroup->actions()) {
        action->setChecked(action->data().toInt() == m_days);
    }
}

} // namespace quorvel
