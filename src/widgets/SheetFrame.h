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
// button (Return). A window-modal dialog placed beside the panel, which is too low to hold it.
class SheetFrame : public QDialog {
    Q_OBJECT

public:
    SheetFrame(const QString& title, const QString& action, const Library& library, QWidget* panel,
               int width);

    QPushButton* actionButton() const { return m_action; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Off: the sheet opens where a dialog over its window opens (a large window holds it).
    void setPlacedBeside(bool beside) { m_placedBeside = beside; }

    // Resizes a dialog of fixed width to the height its rows need, wrapped lines included.
    static void fitContent(QDialog& dialog);
    // Puts `sheet` beside `panel`, centred on it, as `SheetPlacement` lays it out in the work area of the
    // panel's screen: above the panel where there is room, else below it. It takes `preferred`, or less
    // height where the room there is short, down to `minimum` (the window's own sizes, its decoration left
    // out). The window manager frames a window only once it is mapped: once the sheet is framed (it is by
    // the time it is activated) it is placed again, counting its real decoration.
    static void placeBeside(QDialog& sheet, const QWidget& panel, QSize preferred, QSize minimum);
    // At the sheet's current size, which it keeps.
    static void placeBeside(QDialog& sheet, const QWidget& panel);

signals:
    // The sheet's action was asked for: once for each click of the default button or Return.
    void submitted();

protected:
    // The least height the sheet may be given where the room beside the panel is short: its whole height,
    // unless a part of it scrolls.
    virtual int shortestHeight() const { return height(); }
    QVBoxLayout* rows() const { return m_rows; }
    QLabel* addCaption(const QString& text);
    // Return in `field` submits the sheet even while the default button is disabled: the state answers
    // with the sentence that says why it refuses.
    void submitOnReturn(QLineEdit* field);
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void redrawError();
    void placeBesidePanel();

    const Library& m_library;
    QVBoxLayout* m_rows;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_action;
    QPointer<QLineEdit> m_submitField;
    bool m_placedBeside = true;
};

} // namespace quorvel
