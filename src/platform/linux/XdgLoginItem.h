#pragma once

#include "platform/LoginItem.h"

#include <QString>

namespace quorvel {

// Starting at login through an XDG autostart entry ("quorvel.desktop" in ~/.config/autostart), which every
// desktop that follows the XDG autostart rules runs when the user logs in.
class XdgLoginItem : public LoginItem {
public:
    static QString standardFolder();

    XdgLoginItem(QString autostartFolder, QString executable);

    // Enabled when the entry exists and is not switched off by the desktop (Hidden, or the GNOME switch).
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    QString entryPath() const;

private:
    QString m_folder;
    QString m_executable;
};

// The Exec value that runs `program` without arguments: quoted and escaped as the desktop entry rules ask.
QString desktopExecValue(const QString& program);

} // namespace quorvel
