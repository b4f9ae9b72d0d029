/*
 * Holds the values typed into the Settings forms and turns their actions into calls on the
 * account, the sync engine, the library and the preferences. Setters store a value and signal only
 * a real change, which is how the widgets stay in step. Longer work is spawned in m_tasks, where
 * small wrapper coroutines await it and then tidy up the state if it still exists. Passwords and
 * codes are wiped after the flows that use them up, and together by clearSecrets(). On opening,
 * appear() fills the fields from the signed-in identity or a pending email link.
 */
#include "settings/SettingsState.h"

#include "account/UserAccount.h"
#include "platform/Pasteboard.h"
#include "platform/UnicodeText.h"
#include "records/AppPreferences.h"
#include "records/Pairing.h"
#include "records/VaultCrypto.h"
#include "runtime/UserFacingError.h"
#include "settings/ForgetSecret.h"
#include "store/ClipCopier.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "store/SyncEngine.h"

namespace quorvel {

namespace {

// Assigns and reports whether the value changed.
template <typename T> bool assign(T& field, const T& value)
{
    // Stopping on an equal value keeps a setter from signalling when nothing changed, so widgets
    // that write back what they were just shown cause no loop.
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

} // namespace

// The endpoint and key are read from m_env because the parameter has already been moved from.
// m_env must therefore stay declared before both members.
SettingsState::SettingsState(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_endpoint(m_env.project.endpoint),
      m_apiKey(m_env.project.apiKey)
{
    // The caller may supply its own source of keys; without one, an empty function here would
    // throw when createVault() calls it.
    if (!m_env.randomKey) {
        m_env.randomKey = [] { return VaultCrypto::randomKey(); };
    }
}

// The signals sent by clearSecrets() can still reach listeners here, while the members are intact.
SettingsState::~SettingsState()
{
    clearSecrets();
}

// --- Fields
// -------------------------------------------------------------------------------------------------

void SettingsState::setEndpoint(const QString& value)
{
    if (assign(m_endpoint, value)) {
        emit fieldsChanged();
    }
}

void SettingsState::setApiKey(const QString& value)
{
    if (assign(m_apiKey, value)) {
        emit fieldsChanged();
    }
}

void SettingsState::setEmail(const QString& value)
{
    if (assign(m_email, value)) {
        emit fieldsChanged();
    }
}

void SettingsState::setPassword(const QString& value)
{
    if (assign(m_password, value)) {
        emit fieldsChanged();
    }
}

void SettingsState::setRecoveryCode(const QString& value)
{
    if (assign(m_recoveryCode, value)) {
        emit fieldsChanged();
    }
}

void SettingsState::setCode(const QString& value)
{
    if (assign(m_code, value)) {
        emit fieldsChanged();
    }
}

void SettingsState::setAccountMode(AccountMode mode)
{
    if (assign(m_accountMode, mode)) {
        emit fieldsChanged();
    }
}

void SettingsState::setWorking(bool working)
{
    if (assign(m_working, working)) {
        emit workingChanged();
    }
}

void SettingsState::setDeleting(bool deleting)
{
    if (assign(m_deleting, deleting)) {
        emit deletingChanged();
    }
}

// --- Account section
// ----------------------------------------------------------------------------------------

SettingsState::AccountLayout SettingsState::accountLayout() const
{
    // The order sets the priority: a signed-in identity hides any unfinished step, and a password
    // reset waiting for its recovery code comes before an email link waiting for the vault
    // password.
    if (account().identity()) {
        return AccountLayout::SignedIn;
    }
    if (account().passwordResetNeedsRecoveryCode()) {
        return AccountLayout::RecoveryCode;
    }
    if (account().emailLinkNeedsVaultPassword()) {
        return AccountLayout::VaultPassword;
    }
    return AccountLayout::ModeForm;
}

bool SettingsState::canSendLink() const
{
    return !account().working() && !m_endpoint.isEmpty() && !m_apiKey.isEmpty() && !m_email.isEmpty();
}

bool SettingsState::canSubmitAccountForm() const
{
    return canSendLink() && !m_password.isEmpty();
}

bool SettingsState::canUnlockLibrary() const
{
    return !account().working() && !m_password.isEmpty();
}

bool SettingsState::canRestoreLibrary() const
{
    // The limit counts graphemes and not QString's UTF-16 units, so 10 pass and 9 do not. The
    // endpoint, key and email are not checked here.
    return !account().working() && graphemeCount(m_password) >= 10 && !m_recoveryCode.isEmpty();
}

QString SettingsState::busyCaption() const
{
    // Deletion is tested first because the identity can still be present while it runs, and the
    // general "Working…" would then hide the longer warning.
    if (m_deleting) {
        return QStringLiteral("Deleting your account and library. This can take up to a minute.");
    }
    if (account().identity()) {
        return QStringLiteral("Working…");
    }
    switch (m_accountMode) {
    case AccountMode::EmailLink:
        return QStringLiteral("Sending your sign-in link…");
    case AccountMode::Recover:
        return QStringLiteral("Sending your recovery link…");
    case AccountMode::Create:
        return QStringLiteral("Creating your account…");
    // Sign-in leaves the switch for the final caption. With no default case, compilers can warn
    // when a new mode is not handled.
    case AccountMode::SignIn:
        break;
    }
    return QStringLiteral("Checking your details…");
}

// Awaits an account flow and then wipes the fields it used up. The flow returns no value, so the
// wrapper cannot tell success from refusal and clears them either way. It is static and holds a
// QPointer because the state may be destroyed during the wait, so self must be checked before any
// member is touched.
Task<void> SettingsState::runAccountFlow(QPointer<SettingsState> self, Task<void> flow, bool clearPassword,
                                         bool clearRecoveryCode)
{
    co_await std::move(flow);
    if (!self) {
        co_return;
    }
    if (clearPassword) {
        forgetSecret(self->m_password);
    }
    if (clearRecoveryCode) {
        forgetSecret(self->m_recoveryCode);
    }
    emit self->fieldsChanged();
}

// The password is wiped once the attempt ends, so another try needs it typed again. The recovery
// code is left alone.
void SettingsState::authenticate(bool signup)
{
    m_tasks.spawn(runAccountFlow(
        this, account().authenticate(m_endpoint, m_apiKey, m_email, m_password, signup, store()), true,
        false));
}

void SettingsState::sendEmailLink()
{
    // Sending a link uses no password, so whatever is typed stays in place for the step that
    // follows.
    m_tasks.spawn(runAccountFlow(this, account().sendEmailLink(m_endpoint, m_apiKey, m_email), false, false));
}

void SettingsState::finishEmailLink()
{
    m_tasks.spawn(runAccountFlow(
        this, account().finishEmailLink(m_endpoint, m_apiKey, m_email, m_password, store()), true, false));
}

void SettingsState::sendPasswordReset()
{
    m_tasks.spawn(
        runAccountFlow(this, account().sendPasswordReset(m_endpoint, m_apiKey, m_email), false, false));
}

// Uses up both secrets, the new password and the recovery code, so both are wiped afterwards.
void SettingsState::finishPasswordReset()
{
    m_tasks.spawn(runAccountFlow(
        this,
        account().finishPasswordReset(m_endpoint, m_apiKey, m_email, m_password, m_recoveryCode, store()),
        true, true));
}

void SettingsState::signOut()
{
    // The account lives as long as the process and reports the outcome in its own message.
    m_tasks.spawn(account().signOut(store()));
}

Task<void> SettingsState::runDeletion(QPointer<SettingsState> self, Task<void> flow)
{
    co_await std::move(flow);
    if (self) {
        self->setDeleting(false);
    }
}

void SettingsState::deletePermanently(const QString& confirmation, const QString& password)
{
    // The typed word must match in capitals: "delete" returns at once, without a message and
    // without starting anything.
    if (trimmedHorizontalWhitespace(confirmation) != QLatin1String("DELETE")) {
        return;
    }
    // Set before the task is spawned: if the flow finished straight away, a later call would leave
    // the flag on for good.
    setDeleting(true);
    m_tasks.spawn(runDeletion(this, account().deleteAccount(password, store())));
}

// --- Recovery and pairing ----------------------------------------------------------------------------------

Task<void> SettingsState::runConnect(QPointer<SettingsState> self, Task<bool> connect)
{
    // The flow's true or false is dropped; this wrapper only ends the working state.
    co_await std::move(connect);
    if (self) {
        self->setWorking(false);
    }
}

void SettingsState::join()
{
    Pairing pairing;
    try {
        // A code that cannot be decoded throws. The reason goes to the library's error and the
        // method returns before the working flag is set, so there is nothing to undo.
        pairing = Pairing::decode(m_code);
    } catch (const std::exception& failure) {
        store().library().setError(errorSentence(failure));
        return;
    }
    setWorking(true);
    m_tasks.spawn(runConnect(this, store().owned(store().sync().connectRelay(std::move(pairing), false))));
}

void SettingsState::createVault()
{
    setWorking(true);
    // The room token is drawn before the library key.
    const QString token = m_env.randomKey();
    const QString key = m_env.randomKey();
    // The token and the key are two separate random values, but both are plain strings, so
    // swapping them would still compile. The address is the shared endpoint field.
    Pairing pairing{m_endpoint, token, key, std::nullopt};
    m_tasks.spawn(runConnect(this, store().owned(store().sync().connectRelay(std::move(pairing), true))));
}

void SettingsState::toggleShowCode()
{
    m_showCode = !m_showCode;
    emit showCodeChanged();
}

// Returns an empty string when there is no pairing, which copyRecoveryCode() takes as nothing to
// copy.
QString SettingsState::recoveryCodeText() const
{
    const std::optional<Pairing>& pairing = store().library().pairing();
    return pairing ? pairing->code() : QString();
}

void SettingsState::copyRecoveryCode()
{
    const QString code = recoveryCodeText();
    if (!m_env.copier || code.isEmpty()) {
        return;
    }
    m_env.copier->writeSecret(code);
}

// --- Window ------------------------------------------------------------------------------------------------

void SettingsState::appear()
{
    // A signed-in identity replaces whatever was typed. The members are set directly so that
    // listeners get one signal for all three and not one for each.
    if (const std::optional<AccountIdentity>& identity = account().identity()) {
        m_endpoint = identity->endpoint;
        m_apiKey = identity->apiKey;
        m_email = identity->email;
        emit fieldsChanged();
        return;
    }
    // Checked first so that having no pending link does not blank an email already typed.
    if (!account().emailLinkEmail().isEmpty()) {
        setEmail(account().emailLinkEmail());
    }
}

// The endpoint, key and email stay, as only passwords and codes count as secrets here. Hiding the
// recovery code is part of the wipe, so it has to be asked for again.
void SettingsState::clearSecrets()
{
    forgetSecret(m_password);
    forgetSecret(m_recoveryCode);
    forgetSecret(m_code);
    if (m_showCode) {
        m_showCode = false;
        emit showCodeChanged();
    }
    emit fieldsChanged();
}

void SettingsState::dismissError()
{
    store().library().setError(std::nullopt);
}

// --- Preferences -------------------------------------------------------------------------------------------

const QList<PreferenceSpec>& SettingsState::capturePreferences()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The other lists below work the same way.
    static const QList<PreferenceSpec> specs{
        {AppPreferences::captureText, QStringLiteral("Capture text")},
        {AppPreferences::captureImages, QStringLiteral("Capture images")},
        {AppPreferences::credentialDetection, QStringLiteral("Save likely credentials to Vault")},
        {AppPreferences::imageSearch, QStringLiteral("Search text inside images")},
        {AppPreferences::quickActions, QStringLiteral("Show quick actions")},
        {AppPreferences::pullToSync, QStringLiteral("Pull down to sync")},
        {AppPreferences::syncStatus, QStringLiteral("Show sync status")},
    };
    return specs;
}

const QList<PreferenceSpec>& SettingsState::experimentPreferences()
{
    static const QList<PreferenceSpec> specs{
        {AppPreferences::pasteStacks, QStringLiteral("Enable paste stacks")},
        {AppPreferences::smartCollections, QStringLiteral("Suggest smart collections")},
        {AppPreferences::sharedCollections, QStringLiteral("Enable shared collections")},
    };
    return specs;
}

const QList<std::pair<QString, int>>& SettingsState::vaultExpiryChoices()
{
    // The number is in seconds, the unit setVaultCopyExpiry() takes: 5 minutes is 5 × 60 = 300.
    static const QList<std::pair<QString, int>> choices{
        {QStringLiteral("15 seconds"), 15},
        {QStringLiteral("1 minute"), 60},
        {QStringLiteral("5 minutes"), 300},
        {QStringLiteral("10 minutes"), 600},
    };
    return choices;
}

bool SettingsState::preference(const PreferenceSpec& spec) const
{
    return readPreference(m_env.preferences.get(), spec.preference);
}

// It can be const because the value goes to the preference store and not into this object. No
// signal is sent, and without a store the write is skipped.
void SettingsState::setPreference(const Preference<bool>& preference, bool value) const
{
    if (m_env.preferences) {
        m_env.preferences->write(preference, value);
    }
}

int SettingsState::vaultCopyExpiry() const
{
    return readPreference(m_env.preferences.get(), AppPreferences::vaultCopyExpiry);
}

void SettingsState::setVaultCopyExpiry(int seconds) const
{
    if (m_env.preferences) {
        m_env.preferences->write(AppPreferences::vaultCopyExpiry, seconds);
    }
}

} // namespace quorvel
