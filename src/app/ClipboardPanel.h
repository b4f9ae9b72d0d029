#pragma once

#include "app/PanelWindow.h"
#include "platform/linux/X11KeyboardArrivals.h"

#include <QPointer>
#include <QWidget>

namespace quorvel {

// The clipboard panel's window: frameless, above the other windows on every desktop, out of the task bar,
// along the bottom of the screen under the pointer. It hosts one content widget (the panel's view) and takes
// the keyboard when it is shown. Its frame is the one it is presented with, whatever its content asks for.
class ClipboardPanel : public QWidget, public PanelWindow {
    Q_OBJECT

public:
    // `translucent`: a compositor runs, so the window's background may be see-through (the content draws
    // its own rounded shape); otherwise the window is opaque.
    explicit ClipboardPanel(bool translucent = false, QWidget* parent = nullptr);

    // The one place where the panel's content is set; the panel takes ownership. Replaces earlier content.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    bool isShown() const override;
    bool hasKeyboardFocus() const override;
    void present(const QRect& frame) override;
    void bringToFront() override;
    void orderOut() override;
    bool applicationActive() const override;
    bool awaitsKeyboard() const override { return m_keyboardArrivals.awaiting(); }

signals:
    // Escape reached the panel without its content taking it.
    void dismissRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Makes the shown panel the application's active window again where a quick hide and show left Qt
    // believing its window has the focus while no window is active.
    void takeBackActivation();
    // Hands the keyboard to a modal window of the panel's (an alert, a sheet) when the panel has it instead.
    void passKeyboardToOpenModal();

    QPointer<QWidget> m_content;
    X11KeyboardArrivals m_keyboardArrivals;
};

// What the panel shows until its real content is set: the program's name and how to copy items back.
QWidget* makePanelPlaceholder();

} // namespace quorvel
