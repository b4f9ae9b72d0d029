#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class Library;

// The frame the small sheets of the panel and the library screen share: a bold title, the sheet's own rows,
// the library's error in red while there is one, and a row with "Cancel" (Escape) and the sheet's default
// button (Return). A window- modal dialog placed above the panel, which is too low to hold it.
class SheetFrame : public QDialog {
    Q_OBJECT

public:
    SheetFrame(const QString& title, const QString& action, const Library& library, QWidget* panel,
               int width);

    QPushButton* actionButton() const { return m_action; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Off: the sheet opens where a dialog over its window opens (a large window holds it).
    void setPlacedAbove(bool above) { m_placedAbove = above; }

    // Resizes a dialog of fixed width to the height its rows need, wrapped lines included.
    static void fitContent(QDialog& dialog);
    // Puts the sheet above `panel`, centred, on the panel's screen.
    static void placeAbove(QDialog& sheet, const QWidget& panel);
    // The window decoration around `sheet`: the window manager's once it has framed the sheet, until then
    // a title bar's height at the top.
    static QMargins frameMargins(const QWidget& sheet);
    // The available area (without docks and panels) of the screen `panel` is on.
    static QRect workArea(const QWidget& panel);

signals:
    // The sheet's action was asked for: once for each click of the default button or Return.
    void submitted();

protected:
    QVBoxLayout* rows() const { return m_rows; }
    QLabel* addCaption(const QString& text);
    // Return in `field` submits the sheet even while the default button is disabled: the state answers
    // with the sentence that says why it refuses.
    void submitOnReturn(QLineEdit* field);
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void redrawError();

    const Library& m_library;
    QVBoxLayout* m_rows;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_action;
    QPointer<QLineEdit> m_submitField;
    bool m_placedAbove = true;
};

} // namespace quorvel
