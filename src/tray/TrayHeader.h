#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QToolButton;

namespace quorvel {

class SearchFilters;
class TrayView;

// The top row of the panel: the product mark, the search field and its filters, the buttons that lead out of
// the history, the view tabs and category chips, the status block, the options menu and the close button.
class TrayHeader : public QWidget {
    Q_OBJECT

public:
    explicit TrayHeader(TrayView& view, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    SearchFilters* filters() const { return m_filters; }
    // Names the filters that narrow the rows while any is set; a click clears them.
    QPushButton* filterChip() const { return m_filterChip; }
    QWidget* tabRow() const { return m_tabs; }
    QMenu* optionsMenu() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redrawTabs();
    void redrawStatus();
    void redrawSearch();
    QToolButton* symbolButton(const QString& symbol, const QString& tooltip);

    TrayView& m_view;
    QLineEdit* m_search;
    SearchFilters* m_filters;
    QPushButton* m_filterChip;
    QProgressBar* m_busy;
    QScrollArea* m_tabScroll = nullptr;
    QWidget* m_tabs;
    QHBoxLayout* m_tabLayout;
    QLabel* m_account;
    QPushButton* m_status;
    QToolButton* m_options;
    QAction* m_pauseEntry = nullptr;
};

} // namespace quorvel
