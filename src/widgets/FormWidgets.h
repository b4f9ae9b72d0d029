#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

// Small pieces the windows and their sheets are built of.

// A caption: small, plain text, wrapped; `secondary` greys it.
QLabel* captionLabel(const QString& text, bool secondary, QWidget* parent);
// A text field for a secret: its characters are hidden and it is named for screen readers.
QLineEdit* secretField(const QString& placeholder, QWidget* parent);
// A plain text field with a placeholder that is also its accessible name.
QLineEdit* textField(const QString& placeholder, QWidget* parent);
// A push button that Return in a text field does not press.
QPushButton* plainButton(const QString& title, QWidget* parent);
// Shows `text` in `field` unless it already does (keeps the cursor while the user types).
void showText(QLineEdit* field, const QString& text);
// The width `window` needs for the window manager to show its title whole: the title in the desktop's
// title-bar font beside the window's icon and buttons.
int widthForWindowTitle(const QWidget& window);
// Widens `field` to show the text it holds whole, within half the width of its screen.
void widenToShowText(QLineEdit& field);
// Shows `text` under an alert's message as the characters it holds: the message box would read markup in
// it (a program's name may hold "<"), and its text format does not reach this line.
void setPlainInformativeText(QMessageBox& alert, const QString& text);

// A row that folds its content away: a title with an arrow and, while open, the content below.
class DisclosureRow : public QWidget {
    Q_OBJECT

public:
    explicit DisclosureRow(const QString& title, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    QToolButton* toggle() const { return m_toggle; }
    void setExpanded(bool expanded);

private:
    QToolButton* m_toggle;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
};

} // namespace quorvel
