#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace quorvel {

class SearchFilters;
class TabStrip;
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
    QWidget* tabRow() const;
    QMenu* optionsMenu() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void redrawTabs();
    void redrawStatus();
    void redrawSearch();
    // At a narrow width the header gives up, a step at a time, the titles of the three buttons that lead
    // out of the history (their symbols, tooltips and names stay), the product's name beside its mark and
    // part of the search field's width: so that every control keeps its whole words and the tab strip room
    // for a tab or two between its arrows.
    void fitToWidth();
    void squeeze(int level);
    QToolButton* symbolButton(const QString& symbol, const QString& tooltip);

    static constexpr int maxSqueeze = 3;

    TrayView& m_view;
    QWidget* m_mark = nullptr;
    QLabel* m_productName = nullptr;
    QList<QPushButton*> m_leadingButtons;
    QStringList m_leadingTitles;
    bool m_fitting = false;
    QLineEdit* m_search;
    SearchFilters* m_filters;
    QPushButton* m_filterChip;
    QProgressBar* m_busy;
    TabStrip* m_tabs;
    QLabel* m_account;
    QPushButton* m_status;
    QToolButton* m_options;
    QAction* m_pauseEntry = nullptr;
};

} // namespace quorvel
