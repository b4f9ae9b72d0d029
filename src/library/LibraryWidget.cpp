/*
 * Builds the library window and keeps it in step with the LibraryView it is given: clicks and menu
 * choices call the view or its browser, and their signals lead to redraw methods that read the
 * current state afresh. The content is a stack of three pages, and redrawContent chooses the page
 * and fills or empties the row model behind the grid. The toolbar, section and card menus are
 * filled when they are opened. Dialogs open without blocking and delete themselves on closing, so
 * what they report comes back through signals. The view outlives the widget, which therefore cuts
 * its connections when destroyed.
 */
#include "library/LibraryWidget.h"

#include "filecards/FileCards.h"
#include "library/LibraryCardDelegate.h"
#include "library/LibraryFileCardContent.h"
#include "library/LibraryView.h"
#include "records/ClipQuickAction.h"
#include "store/CredentialNotices.h"
#include "store/Library.h"
#include "store/VaultSession.h"
#include "tray/CategorySheet.h"
#include "tray/ExpandedClipPreview.h"
#include "tray/TrayDevicePicker.h"
#include "tray/TrayRowModel.h"
#include "widgets/CredentialNotice.h"
#include "widgets/MenuText.h"
#include "widgets/SearchFilters.h"
#include "widgets/SymbolIcon.h"
#include "widgets/SyncDetailsView.h"
#include "widgets/VaultLockedView.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <type_traits>

namespace quorvel {

namespace {

// The button shows only an icon, so its name serves both screen readers and the tooltip. The fixed
// side is size plus 8: the default 24 gives a square of 32 pixels, and 28 gives 36.
QToolButton* symbolButton(const QString& symbol, const QString& name, QWidget* parent, int size = 24)
{
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcon::icon(symbol, parent->palette().color(QPalette::ButtonText)));
    button->setFixedSize(size + 8, size + 8);
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // QLabel otherwise detects rich text by itself, and a notice or title containing tags would be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The grid's rows with each card's accessible label.
class LibraryRowModel : public TrayRowModel {
public:
    using TrayRowModel::TrayRowModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only the accessible text of a valid index is answered here; other roles, and invalid
        // indexes, go to the base model. File rows are announced with a "File, " prefix to tell
        // them from clips.
        if (role == Qt::AccessibleTextRole && index.isValid()) {
            const TrayHistoryEntry& row = entry(index.row());
            return row.isClip() ? LibraryCardDelegate::accessibleLabel(row.clip())
                                : QStringLiteral("File, ") + row.file().name;
        }
        return TrayRowModel::data(index, role);
    }
};

// The build methods must run before the connections, which use widgets such as m_refresh, m_grid
// and m_locked. The redraws come last because signals report only later changes, so the first
// state has to be read directly.
LibraryWidget::LibraryWidget(LibraryView& view, QWidget* parent)
    : QWidget(parent), m_view(view), m_rows(new LibraryRowModel(this)),
      m_delegate(new LibraryCardDelegate(view, this))
{
    setWindowTitle(QStringLiteral("Library"));
    setAccessibleName(QStringLiteral("Library"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_fileNotice = new QWidget(this);
    auto* noticeRow = new QHBoxLayout(m_fileNotice);
    noticeRow->setContentsMargins(8, 8, 8, 8);
    m_fileNoticeText = plainLabel(m_fileNotice);
    noticeRow->addWidget(m_fileNoticeText, 1);
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), m_fileNotice);
    connect(dismiss, &QPushButton::clicked, &m_view, &LibraryView::dismissFileNotice);
    noticeRow->addWidget(dismiss);
    column->addWidget(m_fileNotice);

    column->addWidget(buildHeader());
    // Stays an empty layout until redrawNotices puts a credential notice in it.
    m_credentialSlot = new QVBoxLayout;
    m_credentialSlot->setContentsMargins(18, 0, 18, 10);
    column->addLayout(m_credentialSlot);
    column->addWidget(buildSearchRow());
    // The stretch factor gives the spare height to the content, while the other rows keep their
    // own.
    column->addWidget(buildContent(), 1);
    column->addWidget(buildBottomBar());

    auto* refresh = new QAction(QStringLiteral("Refresh"), this);
    refresh->setShortcut(QKeySequence::Refresh);
    refresh->setShortcutContext(Qt::WindowShortcut);
    connect(refresh, &QAction::triggered, &m_view, &LibraryView::refresh);
    // The action is in no menu, so it has to be added to the widget for its shortcut to work. The
    // button triggers this same action, which keeps one path to the view's refresh.
    addAction(refresh);
    connect(m_refresh, &QToolButton::clicked, refresh, &QAction::trigger);

    connect(&m_view, &LibraryView::rowsChanged, this, &LibraryWidget::redrawContent);
    auto redrawView = [this] {
        redrawContent();
        redrawBottomBar();
        redrawHeader();
    };
    // The section is the browser's; the categories and the library key the screen tells of itself.
    connect(&m_view.browser(), &LibraryBrowser::viewChanged, this, redrawView);
    connect(&m_view, &LibraryView::viewChanged, this, redrawView);
    // A changed selection leaves the rows as they are, so the cards are only repainted and the
    // model is not filled again.
    connect(&m_view, &LibraryView::selectionChanged, this, [this] {
        redrawBottomBar();
        redrawHeader();
        m_grid->viewport()->update();
    });
    // qOverload<> picks the update() without arguments from its overloads. The viewport is the
    // receiver, so these two connections end with it.
    connect(&m_view, &LibraryView::copiedChanged, m_grid->viewport(), qOverload<>(&QWidget::update));
    connect(&m_view, &LibraryView::thumbnailChanged, m_grid->viewport(), qOverload<>(&QWidget::update));
    const LibraryBrowser& browser = m_view.browser();
    connect(&browser, &LibraryBrowser::searchChanged, this, &LibraryWidget::redrawSearchRow);
    connect(&browser, &LibraryBrowser::filtersChanged, this, &LibraryWidget::redrawSearchRow);
    connect(&browser, &LibraryBrowser::searchVisibleChanged, this, &LibraryWidget::redrawSearchRow);
    connect(&browser, &LibraryBrowser::focusChanged, this, [this] {
        // A hidden search field is not given the focus.
        if (m_view.browser().searching() && m_searchField->isVisible()) {
            m_searchField->setFocus();
        }
    });
    connect(&browser, &LibraryBrowser::alertChanged, this, &LibraryWidget::showAlert);
    // One signal serves both sheets; each method checks its own state and returns when there is
    // nothing to open.
    connect(&browser, &LibraryBrowser::sheetsChanged, this, [this] {
        showCategorySheet();
        showSyncDetails();
    });
    connect(&m_view, &LibraryView::refreshingChanged, this,
            [this] { m_refresh->setEnabled(!m_view.refreshing()); });
    StoreParts& store = m_view.store();
    // The braces need one common type, so a signal added here must have the same signature as
    // these four. Any of them can alter the status line, the section title or the content, hence
    // the three redraws.
    for (auto signal : {&Library::statusChanged, &Library::pausedChanged, &Library::categoriesChanged,
                        &Library::pairingChanged}) {
        connect(&store.library(), signal, this, [this] {
            redrawHeader();
            redrawBottomBar();
            redrawContent();
        });
    }
    connect(&store.vault(), &VaultSession::authenticatingChanged, this,
            [this] { m_locked->setWorking(m_view.store().vault().authenticating()); });
    connect(&store.notices(), &CredentialNotices::noticeChanged, this, &LibraryWidget::redrawNotices);
    // The browser may have no file cards, and then there is no file notice to follow.
    if (TrayFileCards* cards = m_view.browser().fileCards()) {
        connect(cards, &TrayFileCards::noticeChanged, this, &LibraryWidget::redrawNotices);
    }

    redrawNotices();
    redrawHeader();
    redrawSearchRow();
    redrawContent();
    redrawBottomBar();
}

LibraryWidget::~LibraryWidget()
{
    // The state outlives this widget; it must not call back into a half-destroyed one.
    disconnect(&m_view, nullptr, this, nullptr);
    // The browser and the store's parts send signals of their own, so they are cut separately from
    // the view. This comes before hide() so that signals raised by hiding no longer arrive here.
    disconnect(&m_view.browser(), nullptr, this, nullptr);
    m_view.store().disconnectReceiver(this);
    // Once this destructor has run, a hide event sent by the QWidget destructor no longer reaches
    // hideEvent of this class, so the view is told here.
    m_view.hide();
}

// --- Building
// ------------------------------------------------------------------------------------------------

QWidget* LibraryWidget::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 10, 18, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Quorvel"), header);
    QFont titleFont = title->font();
    titleFont.setPixelSize(19);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titles->addWidget(title);
    // A button dressed as a line of text: flat, left aligned and without padding, yet a click
    // opens the sync details. Its text comes from redrawHeader.
    m_status = new QPushButton(header);
    m_status->setFlat(true);
    QFont statusFont = m_status->font();
    statusFont.setPixelSize(10);
    m_status->setFont(statusFont);
    m_status->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
    connect(m_status, &QPushButton::clicked, &m_view.browser(), &LibraryBrowser::openSyncDetails);
    titles->addWidget(m_status);
    row->addLayout(titles);
    row->addStretch(1);

    m_refresh =
        symbolButton(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Refresh (F5)"), header);
    row->addWidget(m_refresh);
    // Has no text yet, since redrawHeader switches it between "Select" and "Done".
    m_select = new QPushButton(header);
    connect(m_select, &QPushButton::clicked, &m_view, &LibraryView::toggleSelecting);
    row->addWidget(m_select);
    m_toolbar = symbolButton(QStringLiteral("ellipsis"), QStringLiteral("More"), header, 28);
    m_toolbarMenu = new QMenu(m_toolbar);
    // Filling the menu just before it shows makes its entries fit the section and category of that
    // moment.
    connect(m_toolbarMenu, &QMenu::aboutToShow, this, &LibraryWidget::fillToolbarMenu);
    m_toolbar->setMenu(m_toolbarMenu);
    m_toolbar->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(m_toolbar);
    return header;
}

// Returns an outer widget that supplies the margins around the rounded frame m_searchRow.
// redrawSearchRow hides the outer one, so that the margins disappear with the row.
QWidget* LibraryWidget::buildSearchRow()
{
    m_searchRow = new QFrame(this);
    m_searchRow->setObjectName(QStringLiteral("searchRow"));
    // The rule names the object so that the background and the rounding stay off the child
    // widgets.
    m_searchRow->setStyleSheet(
        QStringLiteral("#searchRow { background: palette(base); border-radius: 14px; }"));
    auto* outer = new QWidget(this);
    auto* outerRow = new QHBoxLayout(outer);
    outerRow->setContentsMargins(18, 0, 18, 10);
    outerRow->addWidget(m_searchRow);
    auto* row = new QHBoxLayout(m_searchRow);
    row->setContentsMargins(12, 12, 12, 12);
    auto* glass = new QLabel(m_searchRow);
    glass->setPixmap(SymbolIcon::pixmap(QStringLiteral("magnifyingglass"), 16,
                                        palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    row->addWidget(glass);
    m_searchField = new QLineEdit(m_searchRow);
    m_searchField->setPlaceholderText(SearchFilters::placeholder());
    m_searchField->setFrame(false);
    m_searchField->setAccessibleName(QStringLiteral("Search"));
    // textEdited is sent for typing but not for setText, so redrawSearchRow can write to the field
    // without starting another search.
    connect(m_searchField, &QLineEdit::textEdited, &m_view.browser(), &LibraryBrowser::setSearch);
    row->addWidget(m_searchField, 1);
    m_filters = new SearchFilters(m_searchRow);
    connect(m_filters, &SearchFilters::kindChosen, &m_view.browser(), &LibraryBrowser::setSearchKind);
    connect(m_filters, &SearchFilters::daysChosen, &m_view.browser(), &LibraryBrowser::setSearchDays);
    row->addWidget(m_filters);
    m_searchBusy = new QProgressBar(m_searchRow);
    // A range of 0 to 0 makes Qt draw a busy indicator without a percentage.
    m_searchBusy->setRange(0, 0);
    m_searchBusy->setFixedWidth(40);
    m_searchBusy->setTextVisible(false);
    m_searchBusy->setAccessibleName(QStringLiteral("Searching"));
    row->addWidget(m_searchBusy);
    auto* close = symbolButton(QStringLiteral("xmark"), QStringLiteral("Close search"), m_searchRow, 16);
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, &m_view, &LibraryView::closeSearch);
    row->addWidget(close);
    return outer;
}

// The order in which pages are added is their index, and redrawContent relies on it: 0 is the
// locked Vault, 1 the empty state, 2 the grid. Putting a page in between means changing those
// numbers too.
QWidget* LibraryWidget::buildContent()
{
    m_content = new QStackedWidget(this);
    m_locked = new VaultLockedView(m_content);
    connect(m_locked, &VaultLockedView::unlockRequested, &m_view.browser(), &LibraryBrowser::unlockVault);
    m_content->addWidget(m_locked);

    auto* empty = new QWidget(m_content);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addSpacing(110);
    m_emptySymbol = new QLabel(empty);
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptySymbol);
    m_emptyTitle = plainLabel(empty);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    QFont headline = m_emptyTitle->font();
    headline.setWeight(QFont::DemiBold);
    m_emptyTitle->setFont(headline);
    emptyColumn->addWidget(m_emptyTitle);
    m_emptyCaption = plainLabel(empty);
    m_emptyCaption->setAlignment(Qt::AlignCenter);
    m_emptyCaption->setWordWrap(true);
    emptyColumn->addWidget(m_emptyCaption);
    m_signIn = new QPushButton(QStringLiteral("Sign in to sync"), empty);
    m_signIn->setDefault(true);
    connect(m_signIn, &QPushButton::clicked, &m_view.browser(), &LibraryBrowser::openSettings);
    emptyColumn->addWidget(m_signIn, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_content->addWidget(empty);

    auto* gridPage = new QWidget(m_content);
    auto* gridColumn = new QVBoxLayout(gridPage);
    gridColumn->setContentsMargins(12, 0, 12, 16);
    m_grid = new QListView(gridPage);
    m_grid->setAccessibleName(QStringLiteral("Library items"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(true);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    // Selected cards are kept as ids in LibraryView, so the list's own selection is turned off to
    // avoid a second, differing one.
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With scrolling per pixel the step counts pixels, so one step moves the grid by 24.
    m_grid->verticalScrollBar()->setSingleStep(24);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setModel(m_rows);
    m_grid->setItemDelegate(m_delegate);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The viewport is watched instead of this widget because its width is what updateColumns
    // divides, and that width can also change when a scroll bar appears.
    m_grid->viewport()->installEventFilter(this);
    connect(m_delegate, &LibraryCardDelegate::menuRequested, this,
            [this](const QModelIndex& index, QPoint at) {
                if (QMenu* menu = cardMenu(index.row())) {
                    // Each opening creates a new menu owned by this widget; without deletion on
                    // close they would pile up until the window is destroyed. The position is used
                    // as it comes, so the delegate has to send a global one.
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    menu->popup(at);
                }
            });
    connect(m_grid, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is relative to the viewport, as indexAt expects, and is mapped to global
        // only for the popup. Empty space gives an invalid index and so no menu.
        const QModelIndex index = m_grid->indexAt(at);
        if (QMenu* menu = index.isValid() ? cardMenu(index.row()) : nullptr) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_grid->viewport()->mapToGlobal(at));
        }
    });
    // Return on the current card does what a click does.
    connect(m_grid, &QListView::activated, this, [this](const QModelIndex& index) {
        const TrayHistoryEntry& entry = m_rows->entry(index.row());
        // File cards have no click action here, so activating one does nothing.
        if (entry.isClip()) {
            m_view.tap(entry.clip());
        }
    });
    gridColumn->addWidget(m_grid, 1);
    // Its text, visibility and enabled state are set by redrawContent whenever the grid is shown.
    m_showMore = new QPushButton(gridPage);
    connect(m_showMore, &QPushButton::clicked, &m_view, &LibraryView::showMore);
    gridColumn->addWidget(m_showMore, 0, Qt::AlignHCenter);
    m_content->addWidget(gridPage);
    return m_content;
}

// Puts two bars side by side in one layout, one for browsing and one for selecting.
// redrawBottomBar shows exactly one of them.
QWidget* LibraryWidget::buildBottomBar()
{
    m_bar = new QWidget(this);
    auto* outer = new QHBoxLayout(m_bar);
    outer->setContentsMargins(14, 4, 14, 8);

    m_browseBar = new QWidget(m_bar);
    auto* browse = new QHBoxLayout(m_browseBar);
    browse->setContentsMargins(12, 6, 12, 6);
    browse->setSpacing(10);
    auto* search = symbolButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search"), m_browseBar);
    connect(search, &QToolButton::clicked, &m_view, &LibraryView::showSearch);
    browse->addWidget(search);
    m_sectionButton = new QToolButton(m_browseBar);
    m_sectionButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_sectionButton->setIcon(
        SymbolIcon::icon(QStringLiteral("clock.arrow.circlepath"), palette().color(QPalette::ButtonText)));
    m_sectionButton->setPopupMode(QToolButton::InstantPopup);
    m_sectionButton->setAccessibleName(QStringLiteral("Section"));
    QFont sectionFont = m_sectionButton->font();
    sectionFont.setPixelSize(14);
    sectionFont.setWeight(QFont::Medium);
    m_sectionButton->setFont(sectionFont);
    m_sectionMenu = new QMenu(m_sectionButton);
    // The section menu is also filled just before it shows, so new categories and the "Lock Vault"
    // entry appear without further bookkeeping.
    connect(m_sectionMenu, &QMenu::aboutToShow, this, &LibraryWidget::fillSectionMenu);
    m_sectionButton->setMenu(m_sectionMenu);
    browse->addWidget(m_sectionButton);
    browse->addStretch(1);
    auto* add = symbolButton(QStringLiteral("plus"), QStringLiteral("Add category"), m_browseBar);
    connect(add, &QToolButton::clicked, &m_view, &LibraryView::openCategorySheet);
    browse->addWidget(add);
    outer->addWidget(m_browseBar);

    m_selectBar = new QWidget(m_bar);
    auto* selecting = new QHBoxLayout(m_selectBar);
    selecting->setContentsMargins(12, 6, 12, 6);
    selecting->setSpacing(10);
    m_selectedCount = plainLabel(m_selectBar);
    selecting->addWidget(m_selectedCount);
    selecting->addStretch(1);
    m_copyStack = new QPushButton(QStringLiteral("Copy stack"), m_selectBar);
    connect(m_copyStack, &QPushButton::clicked, &m_view, &LibraryView::copyStack);
    selecting->addWidget(m_copyStack);
    // The text depends on the section and is set by redrawBottomBar: "Move to Useful" in the
    // Vault, "Pin" elsewhere.
    m_pinSelected = new QPushButton(m_selectBar);
    connect(m_pinSelected, &QPushButton::clicked, &m_view, &LibraryView::pinSelected);
    selecting->addWidget(m_pinSelected);
    m_deleteSelected = new QPushButton(QStringLiteral("Delete"), m_selectBar);
    connect(m_deleteSelected, &QPushButton::clicked, &m_view, &LibraryView::deleteSelected);
    selecting->addWidget(m_deleteSelected);
    outer->addWidget(m_selectBar);
    return m_bar;
}

// --- Menus
// ---------------------------------------------------------------------------------------------------

void LibraryWidget::fillToolbarMenu()
{
    // Clearing deletes the actions the menu owns and their connections with them, so nothing from
    // an earlier opening can fire.
    m_toolbarMenu->clear();
    const QColor ink = palette().color(QPalette::WindowText);
    // The actions capture this copy, so a choice applies to the category the menu was opened for
    // even if the section changes meanwhile.
    const std::optional<Clip> category = m_view.selectedCategory();
    for (const LibraryMenuEntry& entry : m_view.menuEntries()) {
        if (entry.kind == LibraryMenuEntry::Kind::RemoveOldest) {
            m_toolbarMenu->addSeparator();
        }
        // Qt reads a single "&" in an action's text as a mnemonic mark. "Settings & account" has
        // one and a category name may too, so titles pass through literalTitle.
        QAction* action = m_toolbarMenu->addAction(literalTitle(entry.title));
        // An entry whose symbol is empty or unknown is still listed, just without an icon.
        if (!entry.symbol.isEmpty() && SymbolIcon::exists(entry.symbol)) {
            action->setIcon(SymbolIcon::icon(entry.symbol, ink));
        }
        action->setEnabled(entry.enabled);
        // The action checks this pointer before use, so a choice made after the view is gone does
        // nothing.
        QPointer<LibraryView> view(&m_view);
        using Kind = LibraryMenuEntry::Kind;
        connect(action, &QAction::triggered, this, [view, kind = entry.kind, category] {
            if (!view) {
                return;
            }
            switch (kind) {
            case Kind::ShareCollection:
                view->shareCollection();
                break;
            case Kind::Files:
                view->browser().openFiles();
                break;
            case Kind::Inbox:
                view->inbox();
                break;
            case Kind::Settings:
                view->browser().openSettings();
                break;
            case Kind::SyncNow:
                view->browser().syncNow();
                break;
            case Kind::RemoveOldest:
                // menuEntries gives the three category kinds only while a category is selected, so
                // the optional holds a value in these cases. The flag is false for removing the
                // oldest items and true for keeping them.
                view->browser().setCategoryRetention(*category, false);
                break;
            case Kind::KeepIndefinitely:
                view->browser().setCategoryRetention(*category, true);
                break;
            case Kind::DeleteCategory:
                view->browser().deleteCategory(*category);
                break;
            }
        });
    }
}

void LibraryWidget::fillSectionMenu()
{
    m_sectionMenu->clear();
    const QColor ink = palette().color(QPalette::WindowText);
    for (const LibrarySection& section : m_view.sections()) {
        QAction* action = m_sectionMenu->addAction(literalTitle(section.title));
        if (!section.symbol.isEmpty() && SymbolIcon::exists(section.symbol)) {
            action->setIcon(SymbolIcon::icon(section.symbol, ink));
        }
        // An unavailable section such as Files stays visible but cannot be chosen, which keeps the
        // order of the menu steady.
        action->setEnabled(section.enabled);
        QPointer<LibraryView> view(&m_view);
        using Kind = LibrarySection::Kind;
        // The id is read only in the Category case. It is captured by value because the list of
        // sections is gone by the time an action is triggered.
        connect(action, &QAction::triggered, this, [view, kind = section.kind, id = section.categoryID] {
            if (!view) {
                return;
            }
            switch (kind) {
            case Kind::Files:
                view->browser().openFiles();
                break;
            case Kind::Clipboard:
                view->selectClipboard();
                break;
            case Kind::Useful:
                view->selectUseful();
                break;
            case Kind::Vault:
                view->selectVault();
                break;
            case Kind::LockVault:
                view->browser().lockVault();
                break;
            case Kind::Category:
                view->selectCategory(id);
                break;
            }
        });
    }
}

// Returns null when the card no longer exists or is busy; both places that open card menus then
// show nothing.
QMenu* LibraryWidget::fileCardMenu(const QString& id)
{
    const std::optional<FileCard> card = m_view.fileCard(id);
    if (!card || card->busy) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("File actions"));
    QPointer<LibraryView> view(&m_view);
    for (const FileCardMenuEntry& entry : LibraryFileCardContent::of(*card).menu) {
        menu->addAction(literalTitle(entry.title), this, [this, view, id, action = entry.action] {
            if (!view) {
                return;
            }
            // Sending first needs a device and deleting first needs a confirmation, so these two
            // open a dialog. Other actions go straight to the view.
            if (action == FileCardAction::Send) {
                sendFileCard(id);
            } else if (action == FileCardAction::Delete) {
                confirmFileCardDeletion(id);
            } else {
                view->fileCardAction(id, action);
            }
        });
    }
    return menu;
}

void LibraryWidget::sendFileCard(const QString& id)
{
    if (TrayFileCards* cards = m_view.browser().fileCards()) {
        // The picker receives only the card's id; the other fields of the content keep their
        // defaults.
        TrayDevicePicker::openForFile(cards, FileCardContent{.id = id}, this);
    }
}

void LibraryWidget::confirmFileCardDeletion(const QString& id)
{
    auto* alert =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Delete this file?"),
                        QStringLiteral("This deletes its transfer and revokes its link. Your original "
                                       "file stays in Files."),
                        QMessageBox::NoButton, this);
    // The button is kept so that the handler can tell which one was pressed. It is only compared
    // there: Cancel is a different button and leaves the file alone.
    QPushButton* remove = alert->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<LibraryView> view(&m_view);
    connect(alert, &QMessageBox::buttonClicked, this, [view, remove, id](QAbstractButton* button) {
        if (view && button == remove) {
            view->fileCardAction(id, FileCardAction::Delete);
        }
    });
    // open() returns at once and the answer arrives later through buttonClicked, which is why the
    // handler holds the id by value and the view through a QPointer.
    alert->open();
}

// Builds the menu for a row of either sort. Returns null for a row outside the model, for a clip
// while selecting, and for a file card that fileCardMenu refuses, so callers must test the result.
QMenu* LibraryWidget::cardMenu(int row)
{
    // The range is tested before entry(row) is read. File rows are handled first because their
    // menu does not depend on the selecting mode.
    if (row >= 0 && row < m_rows->rowCount() && m_rows->entry(row).isFile()) {
        return fileCardMenu(m_rows->entry(row).file().id);
    }
    if (row < 0 || row >= m_rows->rowCount() || m_view.selecting()) {
        return nullptr;
    }
    // A copy, because a redraw can replace the rows while the menu is open and the bound
    // operations still need the clip that was clicked.
    const Clip clip = m_rows->entry(row).clip();
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("Item actions"));
    QPointer<LibraryView> view(&m_view);
    // An operation of the screen, or of the browsing it holds, on the card while the screen still exists.
    auto bind = [view, clip]<typename Owner>(void (Owner::*operation)(const Clip&)) {
        return [view, clip, operation] {
            if (!view) {
                return;
            }
            // Only the matching branch is compiled for each Owner; the other would apply a member
            // pointer to an object of the wrong class.
            if constexpr (std::is_same_v<Owner, LibraryView>) {
                (view.data()->*operation)(clip);
            } else {
                (view->browser().*operation)(clip);
            }
        };
    };
    menu->addAction(QStringLiteral("Preview"), this, [this, row] { showPreview(row); });
    // tap copies here instead of toggling, since no clip menu is built while selecting.
    menu->addAction(QStringLiteral("Copy"), menu, bind(&LibraryView::tap));
    if (m_view.browser().quickActionsEnabled()) {
        QMenu* quick = menu->addMenu(QStringLiteral("Quick actions"));
        for (const ClipQuickAction action : ClipQuickAction::allCases()) {
            // An action is listed only if it yields text for the clip as shown in the grid.
            // quickCopy derives the text again from the readable form when the action is chosen.
            if (action.text(clip)) {
                quick->addAction(action.title(), menu, [view, clip, action] {
                    if (view) {
                        view->quickCopy(clip, action);
                    }
                });
            }
        }
    }
    // A Vault clip has to be moved out before it can be pinned, so it gets neither of these
    // entries, only the submenu below under another title.
    if (!clip.isVault()) {
        menu->addAction(QStringLiteral("Move to Vault…"), menu, bind(&LibraryBrowser::moveToVault));
        // Both titles run the same browser operation; only the wording follows the clip's present
        // state.
        menu->addAction(clip.pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to Useful"), menu,
                        bind(&LibraryBrowser::pin));
    }
    QMenu* place = menu->addMenu(clip.isVault() ? QStringLiteral("Move out of Vault")
                                                : QStringLiteral("Move to category"));
    // No category id stands for Useful, while the category entries below pass their own id.
    place->addAction(QStringLiteral("Useful"), menu, [view, clip] {
        if (view) {
            view->browser().assign(clip, std::nullopt);
        }
    });
    for (const Clip& category : m_view.store().library().categories()) {
        place->addAction(literalTitle(category.text), menu, [view, clip, id = category.id] {
            if (view) {
                view->browser().assign(clip, id);
            }
        });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), menu, bind(&LibraryBrowser::remove));
    return menu;
}

// --- Redrawing
// -----------------------------------------------------------------------------------------------

void LibraryWidget::redrawNotices()
{
    // Having no file cards and having cards without a notice both give nullopt, which hides the
    // row.
    const std::optional<QString> fileNotice =
        m_view.browser().fileCards() ? m_view.browser().fileCards()->notice() : std::nullopt;
    m_fileNotice->setVisible(fileNotice.has_value());
    m_fileNoticeText->setText(fileNotice.value_or(QString()));

    if (m_credentialNotice) {
        // Deletion is deferred because this can run inside the notice's own signal:
        // openVaultRequested leads to openVaultFromNotice, which dismisses the notice. Deleting it
        // at once could destroy the sender during its call.
        m_credentialNotice->deleteLater();
        m_credentialNotice.clear();
    }
    // The notice widget is made anew on each redraw, also when only the file notice has changed.
    if (const auto& notice = m_view.store().notices().notice()) {
        m_credentialNotice = new CredentialNotice(*notice, m_view.store(), this);
        connect(m_credentialNotice, &CredentialNotice::openVaultRequested, &m_view,
                &LibraryView::openVaultFromNotice);
        m_credentialSlot->addWidget(m_credentialNotice);
    }
}

void LibraryWidget::redrawHeader()
{
    m_status->setVisible(m_view.statusShown());
    m_status->setText(m_view.browser().statusLine());
    m_status->setAccessibleName(QStringLiteral("Sync status: ") + m_view.browser().statusLine());
    m_select->setText(m_view.selectButtonTitle());
}

void LibraryWidget::redrawSearchRow()
{
    // The parent is the outer widget from buildSearchRow; hiding only the frame would leave its
    // margins as a gap.
    m_searchRow->parentWidget()->setVisible(m_view.browser().searchVisible());
    // Written only when different, as setText moves the cursor to the end. Typing in the middle of
    // a word would otherwise make the cursor jump after each letter.
    if (m_searchField->text() != m_view.browser().search()) {
        m_searchField->setText(m_view.browser().search());
    }
    m_filters->setValues(m_view.browser().searchKind(), m_view.browser().searchDays());
    m_searchBusy->setVisible(m_view.browser().searchModel().busy());
}

void LibraryWidget::redrawContent()
{
    // Also set here because a redraw can come from rowsChanged alone, without a signal that
    // reaches redrawSearchRow.
    m_searchBusy->setVisible(m_view.browser().searchModel().busy());
    switch (m_view.content()) {
    case LibraryView::Content::LockedVault:
        m_locked->setWorking(m_view.store().vault().authenticating());
        m_content->setCurrentIndex(0);
        // Emptying the model keeps the cards of the opened Vault from staying behind the locked
        // page, where accessibility tools could still ask for their labels.
        m_rows->apply({});
        return;
    case LibraryView::Content::Empty: {
        const LibraryEmptyState state = m_view.emptyState();
        m_emptySymbol->setPixmap(SymbolIcon::pixmap(
            state.symbol, 40, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
        m_emptyTitle->setText(state.title);
        m_emptyCaption->setText(state.caption);
        // An empty caption is hidden so that it takes no space between the title and the sign-in
        // button.
        m_emptyCaption->setVisible(!state.caption.isEmpty());
        m_signIn->setVisible(state.offersSignIn);
        m_content->setCurrentIndex(1);
        m_rows->apply({});
        return;
    }
    case LibraryView::Content::Grid:
        m_rows->apply(m_view.gridRows());
        m_showMore->setVisible(m_view.hasMore());
        m_showMore->setText(m_view.browser().showMoreTitle());
        // Matches LibraryView::showMore, which ignores calls during a search; the disabled button
        // makes that visible.
        m_showMore->setEnabled(!m_view.browser().searchModel().busy());
        m_content->setCurrentIndex(2);
        // The delegate is given the view as well as the rows, so a repaint is asked for even when
        // the rows themselves stayed the same.
        m_grid->viewport()->update();
        return;
    }
}

void LibraryWidget::redrawBottomBar()
{
    const bool selecting = m_view.selecting();
    m_browseBar->setVisible(!selecting);
    m_selectBar->setVisible(selecting);
    m_sectionButton->setText(m_view.sectionTitle());
    m_selectedCount->setText(m_view.selectionTitle());
    // With nothing selected the bar stays but its three actions are disabled, so the bulk methods
    // are not started from here on an empty selection.
    const bool any = !m_view.selection().isEmpty();
    m_copyStack->setVisible(m_view.copyStackShown());
    m_copyStack->setEnabled(any);
    m_pinSelected->setText(m_view.pinSelectedTitle());
    m_pinSelected->setEnabled(any);
    m_deleteSelected->setEnabled(any);
}

// --- Sheets and the alert
// ------------------------------------------------------------------------------------

void LibraryWidget::showAlert()
{
    const std::optional<QString> text = m_view.browser().alertText();
    // Nothing opens without a text, over an alert that is already showing, or while the window is
    // hidden. The browser is not told of an acknowledgement in these cases.
    if (!text || m_alertShown || !isVisible()) {
        return;
    }
    m_alertShown = true;
    auto* alert =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Quorvel"), *text, QMessageBox::Ok, this);
    // The message is shown literally, since QMessageBox would otherwise interpret text that looks
    // like markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this] {
        // The flag is cleared before the acknowledgement. If that brings up a further alert at
        // once, showAlert would otherwise turn it away as already shown.
        m_alertShown = false;
        m_view.browser().acknowledgeAlert();
    });
    alert->open();
}

void LibraryWidget::showCategorySheet()
{
    // sheetsChanged also reports the sync details, so this runs when the category sheet is not
    // wanted or is already open, and must then do nothing.
    if (!m_view.browser().categorySheet() || m_categorySheet) {
        return;
    }
    m_categorySheet = new CategorySheet(m_view.browser(), CategorySheet::libraryTexts, this);
    m_categorySheet->setPlacedBeside(false);
    m_categorySheet->setAttribute(Qt::WA_DeleteOnClose);
    // The browser decides when the sheet goes away: once its categorySheet() is unset, the sheet
    // closes. The sheet is the context of the connection, so the handler ends with it.
    connect(&m_view.browser(), &LibraryBrowser::sheetsChanged, m_categorySheet, [this] {
        if (!m_view.browser().categorySheet()) {
            m_categorySheet->close();
        }
    });
    m_categorySheet->open();
}

void LibraryWidget::showSyncDetails()
{
    // The browser's flag asks for the sheet, while m_syncDetailsShown records that one is open;
    // without the second, each sheetsChanged in the meantime would open another.
    if (!m_view.browser().syncDetails() || m_syncDetailsShown) {
        return;
    }
    m_syncDetailsShown = true;
    auto* sheet = new SyncDetailsView(m_view.store(), this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        m_syncDetailsShown = false;
        // Hands the closing back to the browser. If its flag stayed set, the next sheetsChanged
        // would open the sheet again.
        m_view.browser().setSyncDetails(false);
    });
    sheet->open();
}

void LibraryWidget::showPreview(int row)
{
    // The row was captured when the menu was built and the model may have become shorter since, so
    // the range is tested again before entry(row) is read.
    if (row < 0 || row >= m_rows->rowCount() || !m_rows->entry(row).isClip()) {
        return;
    }
    auto* preview = new ExpandedClipPreview(m_rows->entry(row).clip(), m_view.store(), this);
    preview->setWindowModality(Qt::WindowModal);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->open();
}

// --- Presence and geometry
// -----------------------------------------------------------------------------------

void LibraryWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_view.show();
    // The width is worked out again on showing, in case the viewport changed while the window was
    // hidden.
    updateColumns();
}

void LibraryWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_view.hide();
}

bool LibraryWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Only observes the resize. The base class result is returned, so the grid still handles the
    // event itself.
    if (watched == m_grid->viewport() && event->type() == QEvent::Resize) {
        updateColumns();
    }
    return QWidget::eventFilter(watched, event);
}

// Two flexible columns, 12 apart.
void LibraryWidget::updateColumns()
{
    // A viewport 802 wide gives (802 - 2) / 2 = 400, so two cards take 800 and fit in one line.
    // The floor keeps cards usable in a narrow window: a width of 200 would give 99 and is raised
    // to 120.
    const int width = std::max(120, (m_grid->viewport()->width() - 2) / 2);
    // A new layout can resize the viewport again, for example through a scroll bar, and lead back
    // here. Stopping at an unchanged width ends that round and saves needless layouts.
    if (width != m_columnWidth) {
        m_columnWidth = width;
        // The delegate must know the width before the layout runs, as the list asks it for the
        // size of each card.
        m_delegate->setColumnWidth(width);
        m_grid->doItemsLayout();
    }
}

} // namespace quorvel
