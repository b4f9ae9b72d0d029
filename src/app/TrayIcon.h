#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace quorvel {

class AppDelegate;

// The program's icon in the desktop's tray: a paperclip that opens and closes the panel, replaced for a while
// by a shield when a copied credential was saved to the Vault.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    TrayIcon(AppDelegate& delegate, std::function<void()> openFiles, std::function<void()> openSettings,
             std::function<void()> quit, QObject* parent = nullptr);
    ~TrayIcon() override;

    QSystemTrayIcon& icon() { return m_icon; }
    // What the icon shows now, for its accessible description.
    QString description() const;

private:
    void showState();

    AppDelegate& m_delegate;
    QSystemTrayIcon m_icon;
    QMenu* m_menu;
};

} // namespace quorvel
