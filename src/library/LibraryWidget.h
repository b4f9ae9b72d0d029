#pragma once

#include <QPointer>
#include <QWidget>

class QAction;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quorvel {

class CategorySheet;
class CredentialNotice;
class LibraryCardDelegate;
class LibraryView;
class SearchFilters;
class TrayRowModel;
class VaultLockedView;

// The library window's content: the file-card notice, the header with the sync status, "Select" and the
// toolbar menu, the credential notice, the search row, then the locked-Vault prompt, the empty state or the
// two-column grid with "Show more", and the bottom bar with the section menu or the selection actions. It
// draws the LibraryView it is given and forwards input to it; "Refresh" (F5) stands in for pulling the grid.
class LibraryWidget : public QWidget {
    Q_OBJECT

public:
    explicit LibraryWidget(LibraryView& view, QWidget* parent = nullptr);
    ~LibraryWidget() override;

    TrayRowModel& rows() const { return *m_rows; }
    // The menu of the card in `row`, built afresh (the caller owns it).
    QMenu* cardMenu(int row);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSearchRow();
    QWidget* buildContent();
    QWidget* buildBottomBar();
    void fillToolbarMenu();
    void fillSectionMenu();
    void redrawHeader();
    void redrawNotices();
    void redrawSearchRow();
    void redrawContent();
    void redrawBottomBar();
    void showAlert();
    void showCategorySheet();
    void showSyncDetails();
    void showPreview(int row);
    QMenu* fileCardMenu(const QString& id);
    void sendFileCard(const QString& id);
    void confirmFileCardDeletion(const QString& id);
    void updateColumns();

    LibraryView& m_view;
    TrayRowModel* m_rows;
    LibraryCardDelegate* m_delegate;

    QWidget* m_fileNotice;
    QLabel* m_fileNoticeText;
    QPushButton* m_status;
    QPushButton* m_select;
    QToolButton* m_refresh;
    QToolButton* m_toolbar;
    QMenu* m_toolbarMenu;
    QBoxLayout* m_credentialSlot;
    QPointer<CredentialNotice> m_credentialNotice;
    QWidget* m_searchRow;
    QLineEdit* m_searchField;
    SearchFilters* m_filters;
    QProgressBar* m_searchBusy;
    QStackedWidget* m_content;
    VaultLockedView* m_locked;
    QLabel* m_emptySymbol;
    QLabel* m_emptyTitle;
    QLabel* m_emptyCaption;
    QPushButton* m_signIn;
    QListView* m_grid;
    QPushButton* m_showMore;
    QWidget* m_bar;
    QWidget* m_browseBar;
    QWidget* m_selectBar;
    QToolButton* m_sectionButton;
    QMenu* m_sectionMenu;
    QLabel* m_selectedCount;
    QPushButton* m_copyStack;
    QPushButton* m_pinSelected;
    QPushButton* m_deleteSelected;
    int m_columnWidth = 0;
    bool m_alertShown = false;
    QPointer<CategorySheet> m_categorySheet;
    bool m_syncDetailsShown = false;
};

} // namespace quorvel
