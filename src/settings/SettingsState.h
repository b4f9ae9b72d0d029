#pragma once

#include "account/ProjectConfiguration.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class ClipCopier;
class StoreParts;
class UserAccount;

// One switch of the Settings window: its entry in the preferences and its title.
struct PreferenceSpec {
    Preference<bool> preference;
    QString title;
};

// The state of the Settings window and its operations: the fields of the account, pairing and connection
// sections, the account flows, joining or creating a relay vault, the recovery code, and the preferences.
// The widgets draw it and forward input. It lives as long as the window, which is kept for the whole
// process; its flows are started without a scope on purpose: closing the window must not stop a sign-in,
// a deletion or a pairing half-way. Each flow checks that the state still exists before writing back.
class SettingsState : public QObject {
    Q_OBJECT

public:
    struct Environment {
        StoreParts* store = nullptr;
        UserAccount* account = nullptr;
        // The program's clipboard writer that "Copy recovery code" goes through; none leaves the button
        // without effect.
        ClipCopier* copier = nullptr;
        // Draws a fresh 32-byte key as base64; the system's random source when empty.
        std::function<QString()> randomKey;
        // The program's preferences, which the switches and the Vault copy expiry are read from and written
        // to; without them the window shows the fallbacks and keeps nothing.
        std::shared_ptr<Preferences> preferences;
        // The project the connection fields start with until an identity names another.
        ProjectConfiguration project;
    };

    enum class AccountMode { SignIn, Create, EmailLink, Recover };
    // What the account section shows, from the account's published state.
    enum class AccountLayout { SignedIn, ModeForm, VaultPassword, RecoveryCode };

    explicit SettingsState(Environment environment, QObject* parent = nullptr);
    ~SettingsState() override;

    StoreParts& store() const { return *m_env.store; }
    UserAccount& account() const { return *m_env.account; }

    // --- Fields ------------------------------------------------------------------------------------------
    const QString& endpoint() const { return m_endpoint; }
    void setEndpoint(const QString& value);
    const QString& apiKey() const { return m_apiKey; }
    void setApiKey(const QString& value);
    const QString& email() const { return m_email; }
    void setEmail(const QString& value);
    const QString& password() const { return m_password; }
    void setPassword(const QString& value);
    const QString& recoveryCode() const { return m_recoveryCode; }
    void setRecoveryCode(const QString& value);
    const QString& code() const { return m_code; }
    void setCode(const QString& value);
    AccountMode accountMode() const { return m_accountMode; }
    void setAccountMode(AccountMode mode);
    bool working() const { return m_working; }
    bool showCode() const { return m_showCode; }
    bool deleting() const { return m_deleting; }

    // --- Account section ---------------------------------------------------------------------------------
    AccountLayout accountLayout() const;
    bool canSubmitAccountForm() const;
    bool canSendLink() const;
    bool canUnlockLibrary() const;
    bool canRestoreLibrary() const;
    QString busyCaption() const;

    // Each starts one account flow and returns at once; the outcome is in the account's message.
    void authenticate(bool signup);
    void sendEmailLink();
    void finishEmailLink();
    void sendPasswordReset();
    void finishPasswordReset();
    void signOut();
    // The deletion dialog's "Delete permanently": only the word DELETE (spaces and tabs around it allowed)
    // goes on to delete.
    void deletePermanently(const QString& confirmation, const QString& password);

    // --- Recovery and pairing ----------------------------------------------------------------------------
    bool canJoin() const { return !m_working && !m_code.isEmpty(); }
    bool canCreateVault() const { return !m_working && !m_endpoint.isEmpty(); }
    void join();
    void createVault();
    void toggleShowCode();
    // The pairing's recovery code, empty while unpaired.
    QString recoveryCodeText() const;
    // Puts the recovery code on the clipboard, marked concealed, and takes it off again after the Vault copy
    // expiry unless something else was copied meanwhile.
    void copyRecoveryCode();

    // --- Window -----------------------------------------------------------------------------------------
    // The appearance step: fills the connection fields and the e-mail from the signed-in identity, or the
    // e-mail of a pending link.
    void appear();
    // Forgets every password and code typed into the window.
    void clearSecrets();
    // The store's error alert was closed, however.
    void dismissError();

    // --- Preferences ------------------------------------------------------------------------------------
    static const QList<PreferenceSpec>& capturePreferences();
    static const QList<PreferenceSpec>& experimentPreferences();
    static const QList<std::pair<QString, int>>& vaultExpiryChoices();
    bool preference(const PreferenceSpec& spec) const;
    void setPreference(const Preference<bool>& preference, bool value) const;
    // Seconds as stored, or 60 when nothing is stored.
    int vaultCopyExpiry() const;
    void setVaultCopyExpiry(int seconds) const;

signals:
    void fieldsChanged();
    void workingChanged();
    void showCodeChanged();
    void deletingChanged();

private:
    void setWorking(bool working);
    void setDeleting(bool deleting);

    static Task<void> runAccountFlow(QPointer<SettingsState> self, Task<void> flow, bool clearPassword,
                                     bool clearRecoveryCode);
    static Task<void> runDeletion(QPointer<SettingsState> self, Task<void> flow);
    static Task<void> runConnect(QPointer<SettingsState> self, Task<bool> connect);

    Environment m_env;
    QString m_endpoint;
    QString m_apiKey;
    QString m_email;
    QString m_password;
    QString m_recoveryCode;
    QString m_code;
    AccountMode m_accountMode = AccountMode::SignIn;
    bool m_working = false;
    bool m_showCode = false;
    bool m_deleting = false;
    // Last, so its tasks go first. They only wait: the account's flows and the relay connection run as the
    // account's and the store's own, and finish when the window closes meanwhile.
    TaskScope m_tasks;
};

} // namespace quorvel
