#pragma once

#include "platform/FileChooser.h"
#include "settings/SettingsState.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QMessageBox;
class QPushButton;

namespace quorvel {

class AccountSection;
class BackupView;
class ConnectionSettings;
class PairingSection;

// The whole content of the Settings window: the account, recovery and pairing, connection, sync status,
// backup, preferences, capture, experiments and Vault sections in one scrolling form, the store's error alert
// and the backup sheet. Closing the window forgets every password and code typed into it.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    struct Parts {
        SettingsState::Environment environment;
        // Makes the backup sheet's file dialogs; empty: no backup sheet.
        FileChooserFactory makeChooser;
        // The host's rows for the shortcut and pasting, shown in the "Preferences" section (may be null).
        QWidget* shortcutSettings = nullptr;
        // Closes the window; "Done" calls it.
        std::function<void()> closeWindow;
    };

    explicit SettingsView(Parts parts, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsState& state() const { return *m_state; }
    AccountSection* accountSection() const { return m_account; }
    PairingSection* pairingSection() const { return m_pairing; }
    ConnectionSettings* connectionSettings() const { return m_connection; }
    QPushButton* backupButton() const { return m_backupButton; }
    QPushButton* doneButton() const { return m_done; }
    QCheckBox* pauseToggle() const { return m_pause; }
    QList<QCheckBox*> preferenceToggles() const { return m_toggles; }
    QComboBox* vaultExpiryPicker() const { return m_expiry; }
    // The error alert and the backup sheet while they are shown.
    QMessageBox* errorAlert() const;
    BackupView* backupSheet() const;
    // The section titled `title` (for screenshots and tests).
    QWidget* section(const QString& title) const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* addSection(const QString& title, QWidget* content);
    QWidget* preferencesContent(QWidget* shortcutSettings);
    QWidget* togglesContent(const QList<PreferenceSpec>& specs, const QString& caption);
    QWidget* vaultContent();
    void presentError();
    void openBackupSheet();
    void windowClosed();

    SettingsState* m_state;
    FileChooserFactory m_makeChooser;
    std::function<void()> m_closeWindow;
    QWidget* m_form;
    AccountSection* m_account;
    PairingSection* m_pairing;
    ConnectionSettings* m_connection;
    QPushButton* m_backupButton = nullptr;
    QPushButton* m_done;
    QCheckBox* m_pause = nullptr;
    QList<QCheckBox*> m_toggles;
    QComboBox* m_expiry = nullptr;
    QList<std::pair<QString, QWidget*>> m_sections;
    QPointer<QMessageBox> m_alert;
    QPointer<BackupView> m_backup;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace quorvel
