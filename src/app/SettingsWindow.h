#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace quorvel {

// Holds the one Settings window of the program: made on first use, kept (with its size and place) when it is
// closed, and brought to the front again by the next show().
class SettingsWindow : public QObject {
    Q_OBJECT

public:
    // Makes the window's content; `close` closes the window.
    using ContentFactory = std::function<QWidget*(std::function<void()> close)>;

    explicit SettingsWindow(ContentFactory content, QObject* parent = nullptr);
    ~SettingsWindow() override;

    void show();
    QWidget* window() const { return m_window; }

private:
    ContentFactory m_content;
    QPointer<QWidget> m_window;
};

} // namespace quorvel
