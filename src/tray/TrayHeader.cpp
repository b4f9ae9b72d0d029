/*
 * Builds the panel's top row and keeps it in step with the view, the browser and the library.
 * Clicks and typing go straight to the view or the browser; what they change comes back through
 * signals to redrawTabs, redrawStatus or redrawSearch, which read the current state afresh instead
 * of keeping a copy. Each of these ends in fitToWidth, as does a resize, because a new text or a
 * newly shown control changes the room the row needs. fitToWidth then tries squeeze at rising
 * levels until the row fits, starting from the full wording each time.
 */
#include "tray/TrayHeader.h"

#include "account/UserAccount.h"
#include "store/Library.h"
#include "tray/TrayView.h"
#include "widgets/MenuText.h"
#include "widgets/SearchFilters.h"
#include "widgets/SymbolIcon.h"
#include "widgets/TabStrip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString laterTooltip = QStringLiteral("Not available yet");
const QString statusTooltip = QStringLiteral("Sync status and devices");
constexpr int markWidth = 90;
// The search field has this width until the last squeeze step, which brings it down to
// narrowSearchWidth.
constexpr int searchWidth = 200;
constexpr int narrowSearchWidth = 120;
// Used twice, and the two must agree: as the greatest width of the status block, and in
// redrawStatus as the room the status words are shortened to.
constexpr int statusWidth = 230;
constexpr int longestTabTitle = 130;
// Before the header gives up any words, the tab strip keeps this much room beyond its least (the widest tab
// between its arrows), where it has more tabs to show.
constexpr int tabRoomBeforeSqueezing = 200;

// `text` whole when it is no wider than `width`; otherwise as many of its first words as fit, with an
// ellipsis, so that no word is ever shown in half.
QString wordsThatFit(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Drops one word at a time from the end. With "Synced · 3 devices" the tries are "Synced · 3…"
    // and then "Synced…"; the step that would end in the separator is passed over. At least one
    // word is left after each removal, so last() always has something to read.
    while (words.size() > 1) {
        words.removeLast();
        if (words.last() == QStringLiteral("·")) {
            continue; // a separator never ends the words shown
        }
        const QString shortened = words.join(QLatin1Char(' ')) + QStringLiteral("…");
        if (metrics.horizontalAdvance(shortened) <= width) {
            return shortened;
        }
    }
    // Reached when the text is a single word, or when even its first word with the ellipsis is too
    // wide. There is no word boundary left to cut at, so Qt shortens it by letters.
    return metrics.elidedText(text, Qt::ElideRight, width);
}

// A header control: clicked with the pointer, never the keyboard's (the content keeps the keys).
template <typename Control> Control* pointerOnly(Control* control)
{
    control->setFocusPolicy(Qt::NoFocus);
    return control;
}

} // namespace

// The controls are made first, then the signals are connected, and the three redraws come last.
// They need everything before them: the leading buttons with their titles, the mark, the pause
// entry and the layout are all used by the redraws or by the fitting they end in.
TrayHeader::TrayHeader(TrayView& view, QWidget* parent)
    : QWidget(parent), m_view(view), m_search(new QLineEdit(this)), m_filters(new SearchFilters(this)),
      m_filterChip(new QPushButton(this)), m_busy(new QProgressBar(this)), m_tabs(new TabStrip(this)),
      m_account(new QLabel(this)), m_status(new QPushButton(this)), m_options(new QToolButton(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(10);
    const QColor text = palette().color(QPalette::ButtonText);

    auto* mark = new QWidget(this);
    auto* markRow = new QHBoxLayout(mark);
    markRow->setContentsMargins(0, 0, 0, 0);
    markRow->setSpacing(7);
    auto* clip = new QLabel(mark);
    clip->setPixmap(
        SymbolIcon::pixmap(QStringLiteral("paperclip"), 16, QColor(0x58, 0x56, 0xd6), devicePixelRatioF()));
    markRow->addWidget(clip);
    m_mark = mark;
    auto* name = new QLabel(QStringLiteral("Quorvel"), mark);
    m_productName = name;
    QFont semibold = name->font();
    semibold.setWeight(QFont::DemiBold);
    name->setFont(semibold);
    markRow->addWidget(name);
    markRow->addStretch();
    mark->setFixedWidth(markWidth);
    row->addWidget(mark);
    row->addStretch();

    m_search->setPlaceholderText(SearchFilters::placeholder());
    m_search->setAccessibleName(QStringLiteral("Search clipboard"));
    m_search->setFixedWidth(searchWidth);
    // The clear button shows only while there is text. Its icon comes from the icon theme and the image
    // plugins, which would cost the program's start about ten milliseconds; it is made with the first text.
    connect(m_search, &QLineEdit::textChanged, m_search, [search = m_search](const QString& text) {
        if (!text.isEmpty() && !search->isClearButtonEnabled()) {
            search->setClearButtonEnabled(true);
        }
    });
    row->addWidget(m_search);
    // textEdited reports the user's edits but not setText, so redrawSearch can write the browser's
    // search into the field without it coming back as a new one.
    connect(m_search, &QLineEdit::textEdited, &view.browser(), &LibraryBrowser::setSearch);
    connect(m_search, &QLineEdit::returnPressed, &view, &TrayView::submitSearch);
    // QLineEdit has no signal for gaining focus, so the header watches the field's events; see
    // eventFilter.
    m_search->installEventFilter(this);

    QToolButton* searchButton =
        symbolButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search clipboard"));
    connect(searchButton, &QToolButton::clicked, &view, &TrayView::showSearchField);
    row->addWidget(searchButton);

    // The choices go to the browser, and its filtersChanged brings them back through redrawSearch,
    // which sets the values shown here and the words on the chip.
    connect(m_filters, &SearchFilters::kindChosen, &view.browser(), &LibraryBrowser::setSearchKind);
    connect(m_filters, &SearchFilters::daysChosen, &view.browser(), &LibraryBrowser::setSearchDays);
    pointerOnly(m_filters);
    row->addWidget(m_filters);

    // The filters stay set from one opening to the next: the chip says which, in the palette's selection
    // colours so that it reads on a light or a dark panel, and clears them.
    pointerOnly(m_filterChip);
    m_filterChip->setIcon(
        SymbolIcon::icon(QStringLiteral("xmark"), palette().color(QPalette::HighlightedText), 10));
    m_filterChip->setLayoutDirection(Qt::RightToLeft); // the cross after the words
    m_filterChip->setToolTip(QStringLiteral("Clear filters"));
    m_filterChip->setStyleSheet(
        QStringLiteral("QPushButton { padding: 2px 8px; border: none; border-radius: 10px; "
                       "background: palette(highlight); color: palette(highlighted-text); }"));
    connect(m_filterChip, &QPushButton::clicked, &view, &TrayView::clearFilters);
    row->addWidget(m_filterChip);

    // An empty range makes Qt show a moving busy indicator instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setFixedSize(40, 6);
    m_busy->setTextVisible(false);
    m_busy->setToolTip(QStringLiteral("Searching locally…"));
    m_busy->setAccessibleName(QStringLiteral("Searching locally…"));
    // Its place is kept while no search runs: the controls after it must not move under the pointer each
    // time a search starts or ends (every switch of tab or category runs one).
    QSizePolicy busyPolicy = m_busy->sizePolicy();
    busyPolicy.setRetainSizeWhenHidden(true);
    m_busy->setSizePolicy(busyPolicy);
    row->addWidget(m_busy);

    auto* share = new QPushButton(SymbolIcon::icon(QStringLiteral("square.stack.3d.up"), text),
                                  QStringLiteral("Share collection"), this);
    share->setFlat(true);
    pointerOnly(share);
    // Asked once, while the header is built; the redraws do not ask again. The tooltip is chosen
    // by the same answer, so a disabled button says that it is not available yet.
    share->setEnabled(view.canShareCollection());
    share->setToolTip(view.canShareCollection()
                          ? QStringLiteral("Publish chosen items behind one encrypted link")
                          : laterTooltip);
    connect(share, &QPushButton::clicked, &view, &TrayView::shareCollection);
    row->addWidget(share);
    auto* inbox = new QPushButton(SymbolIcon::icon(QStringLiteral("tray.and.arrow.down"), text),
                                  QStringLiteral("Inbox"), this);
    inbox->setFlat(true);
    pointerOnly(inbox);
    inbox->setToolTip(QStringLiteral("Files received from your other devices"));
    connect(inbox, &QPushButton::clicked, &view, &TrayView::inbox);
    row->addWidget(inbox);
    auto* files =
        new QPushButton(SymbolIcon::icon(QStringLiteral("doc"), text), QStringLiteral("Files"), this);
    pointerOnly(files);
    files->setToolTip(QStringLiteral("Send files to your devices or share a download link"));
    connect(files, &QPushButton::clicked, &view.browser(), &LibraryBrowser::openFiles);
    row->addWidget(files);
    // m_leadingButtons and m_leadingTitles run in parallel, index by index. squeeze empties the
    // buttons' texts and puts them back from the titles, so a button added to one list needs its
    // title in the other. The accessible names are set here once and stay when the texts are gone.
    m_leadingButtons = {share, inbox, files};
    for (QPushButton* button : m_leadingButtons) {
        button->setAccessibleName(button->text());
        m_leadingTitles.append(button->text());
    }

    m_tabs->setAccessibleName(QStringLiteral("Views and categories"));
    // The only item in the row with a stretch factor, so the tab strip has the first claim on
    // spare width.
    row->addWidget(m_tabs, 1);

    row->addStretch();

    auto* status = new QWidget(this);
    auto* lines = new QVBoxLayout(status);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    m_account->setTextFormat(Qt::PlainText);
    m_account->setAlignment(Qt::AlignRight);
    lines->addWidget(m_account);
    m_status->setFlat(true);
    pointerOnly(m_status);
    // A line of text that can be clicked, no taller than the account line above it.
    m_status->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; border: none; text-align: right; }"));
    m_status->setToolTip(statusTooltip);
    QFont small = m_status->font();
    // The account line and the status line share this smaller font: from 10 points it comes to 8.
    // redrawStatus measures with the button's own metrics, so the shortening follows the font set
    // here.
    small.setPointSizeF(small.pointSizeF() * 0.8);
    m_status->setFont(small);
    m_account->setFont(small);
    connect(m_status, &QPushButton::clicked, &view.browser(), &LibraryBrowser::openSyncDetails);
    lines->addWidget(m_status, 0, Qt::AlignRight);
    status->setMaximumWidth(statusWidth);
    row->addWidget(status);

    auto* menu = new QMenu(m_options);
    menu->addAction(QStringLiteral("Files"), &view.browser(), &LibraryBrowser::openFiles);
    menu->addAction(literalTitle(QStringLiteral("Settings & account")), &view.browser(),
                    &LibraryBrowser::openSettings);
    // Made without a title, because the wording depends on whether capture is paused; redrawStatus
    // fills it in, first at the end of the constructor and then on each pausedChanged.
    m_pauseEntry = menu->addAction(QString(), &view, &TrayView::togglePaused);
    menu->addAction(QStringLiteral("Sync now"), &view.browser(), &LibraryBrowser::syncNow);
    menu->addAction(QStringLiteral("Scan history for credentials…"), &view, &TrayView::scanForCredentials);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit Quorvel"), &view, &TrayView::quit);
    m_options->setMenu(menu);
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setIcon(SymbolIcon::icon(QStringLiteral("ellipsis"), text));
    m_options->setAutoRaise(true);
    pointerOnly(m_options);
    m_options->setToolTip(QStringLiteral("More options"));
    m_options->setAccessibleName(QStringLiteral("More options"));
    m_options->setFixedWidth(28);
    row->addWidget(m_options);

    QToolButton* close = symbolButton(QStringLiteral("xmark"), QStringLiteral("Close clipboard"));
    connect(close, &QToolButton::clicked, &view, &TrayView::dismiss);
    row->addWidget(close);

    connect(&view.browser(), &LibraryBrowser::viewChanged, this, &TrayHeader::redrawTabs);
    const Library& library = view.browser().library();
    connect(&library, &Library::categoriesChanged, this, &TrayHeader::redrawTabs);
    connect(&library, &Library::pausedChanged, this, &TrayHeader::redrawStatus);
    connect(&library, &Library::statusChanged, this, &TrayHeader::redrawStatus);
    // The browser may have no account, and then there is no identity to follow.
    if (view.browser().account()) {
        connect(view.browser().account(), &UserAccount::identityChanged, this, &TrayHeader::redrawStatus);
    }
    // One slot serves all of these signals: redrawSearch reads the whole search state again, so it
    // does not matter which part changed or in what order the signals arrive.
    for (auto signal : {&LibraryBrowser::searchChanged, &LibraryBrowser::searchVisibleChanged,
                        &LibraryBrowser::filtersChanged, &LibraryBrowser::focusChanged}) {
        connect(&view.browser(), signal, this, &TrayHeader::redrawSearch);
    }
    connect(&view, &TrayView::focusChanged, this, &TrayHeader::redrawSearch);
    connect(&view.browser().searchModel(), &TraySearchModel::busyChanged, this, &TrayHeader::redrawSearch);
    // The signals above report changes only, so the first state has to be drawn by hand.
    redrawTabs();
    redrawStatus();
    redrawSearch();
}

// Tells the browser whether the search field has the keyboard: true on FocusIn, false on FocusOut.
// The event is only observed and passed on to the base class, so the field still handles its own
// focus. redrawSearch works in the other direction and gives the field the focus when the browser
// is searching.
bool TrayHeader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_view.browser().setSearching(event->type() == QEvent::FocusIn);
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* TrayHeader::tabRow() const
{
    return m_tabs;
}

QMenu* TrayHeader::optionsMenu() const
{
    return m_options->menu();
}

// These buttons show a symbol and no text, so the tooltip doubles as the accessible name; without
// it a screen reader would have no words for them.
QToolButton* TrayHeader::symbolButton(const QString& symbol, const QString& tooltip)
{
    auto* button = new QToolButton(this);
    button->setIcon(SymbolIcon::icon(symbol, palette().color(QPalette::ButtonText)));
    button->setAutoRaise(true);
    pointerOnly(button);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

// Builds a new button for each tab instead of updating the old ones, then hands the whole list to
// the strip. It runs on viewChanged and on categoriesChanged, so nothing should hold on to a tab
// button from one call to the next.
void TrayHeader::redrawTabs()
{
    QList<QWidget*> tabs;
    QWidget* active = nullptr;
    const QColor text = palette().color(QPalette::ButtonText);
    for (const TrayTab& tab : m_view.tabs()) {
        auto* button = pointerOnly(new QPushButton(m_tabs));
        // A long category name ends at a word, whole in the tooltip, so that the strip has room for it.
        const QString title = wordsThatFit(tab.title, button->fontMetrics(), longestTabTitle);
        button->setText(literalTitle(title));
        if (title != tab.title) {
            button->setToolTip(tab.title);
        }
        button->setAccessibleName(tab.title);
        button->setFlat(true);
        // The Lock entry is an action and not a view to be in, so it never shows as selected; Qt
        // ignores setChecked on a button that is not checkable.
        button->setCheckable(tab.kind != TrayTab::Kind::Lock);
        button->setChecked(tab.active);
        const QColor color = tab.title == QLatin1String("Useful") ? QColor(0xff, 0x3b, 0x30) : text;
        if (!tab.symbol.isEmpty()) {
            button->setIcon(SymbolIcon::icon(tab.symbol, color, 14));
        }
        button->setStyleSheet(
            QStringLiteral("QPushButton { padding: 5px 10px; border-radius: 12px; color: %1; }"
                           "QPushButton:checked { background: rgba(127, 127, 127, 0.22); }")
                .arg(color.name()));
        tabs.append(button);
        if (tab.active) {
            active = button;
        }
        switch (tab.kind) {
        case TrayTab::Kind::Clipboard:
            connect(button, &QPushButton::clicked, &m_view, &TrayView::selectClipboard);
            break;
        case TrayTab::Kind::Useful:
            connect(button, &QPushButton::clicked, &m_view, &TrayView::selectUseful);
            break;
        case TrayTab::Kind::Vault:
            connect(button, &QPushButton::clicked, &m_view, &TrayView::selectVault);
            break;
        case TrayTab::Kind::Lock:
            connect(button, &QPushButton::clicked, &m_view.browser(), &LibraryBrowser::lockVault);
            break;
        case TrayTab::Kind::Category: {
            // Copied because the handlers below run long after the loop variable is gone.
            const QString id = tab.categoryID;
            connect(button, &QPushButton::clicked, &m_view, [this, id] { m_view.selectCategory(id); });
            button->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(
                button, &QWidget::customContextMenuRequested, button, [this, button, id](const QPoint& at) {
                    // The category is looked up by its id when the menu is asked for, so the menu
                    // works on its present state and not on the one the button was built from. If
                    // it has been deleted meanwhile, no menu opens.
                    const ClipList& categories = m_view.store().library().categories();
                    const auto found = std::find_if(categories.begin(), categories.end(),
                                                    [&](const Clip& category) { return category.id == id; });
                    if (found == categories.end()) {
                        return;
                    }
                    // A copy, since the library's list may change while the menu is open and would
                    // leave a reference into it dangling.
                    const Clip category = *found;
                    const QStringList titles = TrayView::retentionTitles(category);
                    auto* menu = new QMenu(button);
                    // popup() returns at once, so the menu cannot be a local object: it deletes
                    // itself when closed, or goes with its parent button if a redraw deletes that
                    // first.
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    QPointer<TrayView> view(&m_view);
                    // retentionTitles has to give at least two titles, in this order: the first
                    // goes with false, the second with true.
                    menu->addAction(titles[0], menu, [view, category] {
                        if (view) {
                            view->browser().setCategoryRetention(category, false);
                        }
                    });
                    menu->addAction(titles[1], menu, [view, category] {
                        if (view) {
                            view->browser().setCategoryRetention(category, true);
                        }
                    });
                    menu->addSeparator();
                    menu->addAction(QStringLiteral("Delete category"), menu, [view, category] {
                        if (view) {
                            view->browser().deleteCategory(category);
                        }
                    });
                    menu->popup(button->mapToGlobal(at));
                });
            break;
        }
        }
    }
    // The add-category button follows the last chip.
    QToolButton* add = symbolButton(QStringLiteral("plus"), QStringLiteral("Add a category"));
    connect(add, &QToolButton::clicked, &m_view, &TrayView::openCategorySheet);
    tabs.append(add);
    m_tabs->setTabs(tabs);
    // Done after setTabs, since the strip must hold the button before it can scroll to it. No tab
    // need be active; the strip is then left as it is.
    if (active) {
        m_tabs->bringIntoView(active);
    }
    fitToWidth();
}

void TrayHeader::redrawStatus()
{
    m_account->setText(m_view.accountLine());
    // The store's words fit the block at the usual font sizes; with a much larger desktop font they end at
    // a word, and the tooltip gives them whole.
    const QString status = m_view.browser().statusLine();
    // The full text is set first so that sizeHint can be measured with it. The hint less the
    // text's own width is what the button adds around its words: with a hint of 268 and a text of
    // 260 that is 8, which leaves 230 - 8 = 222 for the words.
    m_status->setText(literalTitle(status));
    const int chrome = m_status->sizeHint().width() - m_status->fontMetrics().horizontalAdvance(status);
    const QString shown = wordsThatFit(status, m_status->fontMetrics(), statusWidth - chrome);
    m_status->setText(literalTitle(shown));
    m_status->setToolTip(shown == status ? statusTooltip : status + QLatin1Char('\n') + statusTooltip);
    m_pauseEntry->setText(literalTitle(m_view.pauseTitle()));
    fitToWidth();
}

void TrayHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitToWidth();
}

// Finds the lowest squeeze level at which the row fits. It starts at 0 every time, so words given
// up in a narrow panel return when it widens. If no level fits, the last one tried stays.
void TrayHeader::fitToWidth()
{
    // squeeze changes texts and fixed widths, which can lead to another resize and back here; the
    // flag stops that inner call from starting its own search for a level.
    if (m_fitting || !layout()) {
        return;
    }
    m_fitting = true;
    // The room wanted for the tabs is never more than they can use: a strip with a hint of 210 and
    // a minimum of 150 asks for 60, not 200.
    const int tabRoom =
        std::min(tabRoomBeforeSqueezing, m_tabs->sizeHint().width() - m_tabs->minimumSizeHint().width());
    for (int level = 0; level <= maxSqueeze; ++level) {
        squeeze(level);
        // Only level 0 must leave the extra tab room. In a width of 1200, a row needing 1050 with
        // 200 for the tabs comes to 1250 and loses its words; at level 1 it need only fit by its
        // bare minimum.
        if (layout()->minimumSize().width() + (level == 0 ? tabRoom : 0) <= width()) {
            break;
        }
    }
    m_fitting = false;
}

// The levels add up: from 1 the leading buttons show icons only, from 2 the product name goes and
// the mark shrinks to its icon, from 3 the search field narrows. Each call sets every one of these
// controls, so a lower level also undoes a higher one.
void TrayHeader::squeeze(int level)
{
    for (int index = 0; index < m_leadingButtons.size(); ++index) {
        m_leadingButtons[index]->setText(level >= 1 ? QString() : m_leadingTitles[index]);
    }
    m_productName->setVisible(level < 2);
    // Item 0 is the paperclip label, which the constructor adds to the mark before the name;
    // changing that order would change the width measured here.
    m_mark->setFixedWidth(level < 2 ? markWidth : m_mark->layout()->itemAt(0)->sizeHint().width());
    m_search->setFixedWidth(level < 3 ? searchWidth : narrowSearchWidth);
}

void TrayHeader::redrawSearch()
{
    m_search->setVisible(m_view.browser().searchVisible());
    // Writing the same text again would move the cursor to the end while the user is typing in the
    // middle, so the field is set only when it differs from the browser's search.
    if (m_search->text() != m_view.browser().search()) {
        m_search->setText(m_view.browser().search());
    }
    // The field is shown above before this point because a hidden widget cannot take the focus; a
    // field that already has it is left alone.
    if (m_view.browser().searching() && m_view.browser().searchVisible() && !m_search->hasFocus()) {
        m_search->setFocus();
    }
    m_filters->setValues(m_view.browser().searchKind(), m_view.browser().searchDays());
    const QString filters = m_view.activeFilters();
    m_filterChip->setText(literalTitle(filters));
    m_filterChip->setAccessibleName(QStringLiteral("Clear filters: ") + filters);
    // With no filter set the text is empty and the chip disappears, giving its room back to the
    // row.
    m_filterChip->setVisible(!filters.isEmpty());
    m_busy->setVisible(m_view.browser().searchModel().busy());
    fitToWidth();
}

} // namespace quorvel
