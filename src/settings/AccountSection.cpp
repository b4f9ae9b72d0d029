/*
 * Builds the signed-in part, the signed-out form and the shared busy and message rows once, then
 * shows, hides and relabels them as the account moves between layouts. What the user types goes
 * straight to the SettingsState, and change signals from it and from its UserAccount lead to
 * redraw(), which copies the current values back into the widgets. The primary button is shared by
 * several forms, so pressPrimary() asks the state for the layout, and then the mode, to pick the
 * action. Deletion has a dialog of its own, which hands its two typed texts to the state only
 * after it has closed.
 */
#include "settings/AccountSection.h"

#include "account/UserAccount.h"
#include "settings/SettingsState.h"
#include "widgets/FormWidgets.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

using Mode = SettingsState::AccountMode;
using Layout = SettingsState::AccountLayout;

// The wording that depends on the mode. The segment names the choice and the button names the
// action, so they can differ: Mode::EmailLink reads "Email link" in the row but "Email me a
// sign-in link" on the primary button.
struct ModeText {
    QString segment;
    QString button;
    QString caption;
};

ModeText modeText(Mode mode)
{
    switch (mode) {
    case Mode::Create:
        return {QStringLiteral("Create account"), QStringLiteral("Create account"),
                QStringLiteral(
                    "Create a new Quorvel account and protect its encrypted library with this password.")};
    case Mode::EmailLink:
        return {QStringLiteral("Email link"), QStringLiteral("Email me a sign-in link"),
                QStringLiteral(
                    "Use a sign-in link for an existing account. The link opens Quorvel on this device; "
                    "you will then enter your vault password once.")};
    case Mode::Recover:
        return {
            QStringLiteral("Recover account"), QStringLiteral("Email me a recovery link"),
            QStringLiteral("Use this when you forgot your Quorvel password. You will need the recovery code "
                           "from another device to restore the encrypted library.")};
    // Leaves the switch for the return below it, so the function has a result on every path and
    // the sign-in wording is also the fallback.
    case Mode::SignIn:
        break;
    }
    return {QStringLiteral("Sign in"), QStringLiteral("Sign in"),
            QStringLiteral("Sign in to an existing Quorvel account on this device.")};
}

// The position in this list is the button id in m_modes, in both directions: a click on id 2
// selects Mode::EmailLink, and redraw() turns Mode::EmailLink back into 2. Every mode the state
// can hold must be listed, because redraw() uses the button it looks up without a null check.
const QList<Mode> modes{Mode::SignIn, Mode::Create, Mode::EmailLink, Mode::Recover};

} // namespace

// All widgets have to exist before the first redraw() at the end, which touches nearly every one
// of them. Qt's parent-child ownership deletes them with this section, so the members are plain
// pointers.
AccountSection::AccountSection(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    // Signed in.
    m_signedIn = new QWidget(this);
    auto* signedInLayout = new QVBoxLayout(m_signedIn);
    signedInLayout->setContentsMargins(0, 0, 0, 0);
    signedInLayout->setSpacing(14);
    m_identity = new QLabel(m_signedIn);
    // Shows the address literally; the label's default format would interpret text that looks like
    // markup.
    m_identity->setTextFormat(Qt::PlainText);
    QFont headline = m_identity->font();
    headline.setBold(true);
    m_identity->setFont(headline);
    m_signOut = plainButton(QStringLiteral("Sign out of this device"), m_signedIn);
    m_delete = plainButton(QStringLiteral("Delete account…"), m_signedIn);
    signedInLayout->addWidget(m_identity);
    signedInLayout->addWidget(captionLabel(
        QStringLiteral("Sign in with this account on your other devices to share history and pinned items."),
        true, m_signedIn));
    signedInLayout->addWidget(m_signOut);
    signedInLayout->addWidget(m_delete);

    // Signed out.
    m_signedOut = new QWidget(this);
    auto* signedOutLayout = new QVBoxLayout(m_signedOut);
    signedOutLayout->setContentsMargins(0, 0, 0, 0);
    signedOutLayout->setSpacing(14);
    auto* modeRow = new QWidget(m_signedOut);
    modeRow->setAccessibleName(QStringLiteral("Account action"));
    auto* modeLayout = new QHBoxLayout(modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(0);
    // A button group is exclusive by default, so checking one segment unchecks the others.
    m_modes = new QButtonGroup(this);
    for (int index = 0; index < modes.size(); ++index) {
        QPushButton* segment = plainButton(modeText(modes[index]).segment, modeRow);
        segment->setCheckable(true);
        // The id is given explicitly because Qt would otherwise assign negative ids of its own,
        // which could not index `modes`.
        m_modes->addButton(segment, index);
        modeLayout->addWidget(segment);
    }
    auto* emailTitle = new QLabel(QStringLiteral("Email address"), m_signedOut);
    m_email = textField(QStringLiteral("you@example.com"), m_signedOut);
    m_email->setAccessibleName(QStringLiteral("Email address"));
    m_passwordTitle = new QLabel(QStringLiteral("Vault password"), m_signedOut);
    m_password = secretField(QString(), m_signedOut);
    m_recoveryCode = new QPlainTextEdit(m_signedOut);
    m_recoveryCode->setPlaceholderText(QStringLiteral("Saved recovery code"));
    m_recoveryCode->setAccessibleName(QStringLiteral("Saved recovery code"));
    // Tab moves on to the next field, as in the single-line fields, instead of inserting a tab
    // character into the code.
    m_recoveryCode->setTabChangesFocus(true);
    m_recoveryCode->setMaximumHeight(80);
    m_primary = plainButton(QString(), m_signedOut);
    m_primaryCaption = captionLabel(QString(), true, m_signedOut);
    m_signedOutFooter =
        captionLabel(QStringLiteral("Use the same account on every device. Save your recovery code "
                                    "below so you can recover encrypted history if you forget the "
                                    "password."),
                     true, m_signedOut);
    // The casts give the braced list a single element type, which the loop needs. The order here
    // is the order on screen, and the footer is left out because it goes below the busy row.
    for (QWidget* row : {static_cast<QWidget*>(modeRow), static_cast<QWidget*>(emailTitle),
                         static_cast<QWidget*>(m_email), static_cast<QWidget*>(m_passwordTitle),
                         static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_recoveryCode),
                         static_cast<QWidget*>(m_primary), static_cast<QWidget*>(m_primaryCaption)}) {
        signedOutLayout->addWidget(row);
    }

    // Both.
    m_busyRow = new QWidget(this);
    auto* busyLayout = new QHBoxLayout(m_busyRow);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->setSpacing(8);
    auto* spinner = new QProgressBar(m_busyRow);
    // An equal minimum and maximum of 0 turn the bar into an indicator of unmeasured progress.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(80);
    m_busyCaption = captionLabel(QString(), true, m_busyRow);
    busyLayout->addWidget(spinner);
    busyLayout->addWidget(m_busyCaption, 1);
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(14);
    layout->addWidget(m_signedIn);
    layout->addWidget(m_signedOut);
    layout->addWidget(m_busyRow);
    // Adding the footer to the outer layout also moves it out of m_signedOut and under this
    // widget. Hiding m_signedOut therefore does not hide it, and redraw() has to set its
    // visibility separately.
    layout->addWidget(m_signedOutFooter);
    layout->addWidget(m_message);

    // idClicked follows a click and not setChecked(), so redraw() can check a segment without
    // setting the mode again.
    connect(m_modes, &QButtonGroup::idClicked, this,
            [this](int index) { m_state.setAccountMode(modes[index]); });
    // textEdited reports only edits by the user, unlike textChanged, so text that redraw() puts
    // into the field does not come back as an edit.
    connect(m_email, &QLineEdit::textEdited, &m_state, &SettingsState::setEmail);
    connect(m_password, &QLineEdit::textEdited, &m_state, &SettingsState::setPassword);
    // QPlainTextEdit has no signal for user edits alone: textChanged also fires when redraw()
    // calls setPlainText(). The comparison made there keeps text the state already holds from
    // being written again.
    connect(m_recoveryCode, &QPlainTextEdit::textChanged, this,
            [this] { m_state.setRecoveryCode(m_recoveryCode->toPlainText()); });
    connect(m_primary, &QPushButton::clicked, this, &AccountSection::pressPrimary);
    connect(m_signOut, &QPushButton::clicked, &m_state, &SettingsState::signOut);
    connect(m_delete, &QPushButton::clicked, this, &AccountSection::openDeletionDialog);

    UserAccount& account = m_state.account();
    // The list works only while these signals share one signature, since `auto` needs a single
    // member-pointer type. A signal with other arguments needs its own connect().
    for (auto signal : {&UserAccount::identityChanged, &UserAccount::workingChanged,
                        &UserAccount::messageChanged, &UserAccount::emailLinkNeedsVaultPasswordChanged,
                        &UserAccount::passwordResetNeedsRecoveryCodeChanged}) {
        connect(&account, signal, this, &AccountSection::redraw);
    }
    connect(&m_state, &SettingsState::fieldsChanged, this, &AccountSection::redraw);
    connect(&m_state, &SettingsState::deletingChanged, this, &AccountSection::redraw);
    redraw();
}

// `mode` is a position in `modes`, not the value of the enumerator: 1 gives the "Create account"
// segment. An id outside the list gives null.
QPushButton* AccountSection::modeButton(int mode) const
{
    return qobject_cast<QPushButton*>(m_modes->button(mode));
}

// Sets everything from the current state rather than from what changed, so one slot serves all the
// connected signals and repeated calls do no harm.
void AccountSection::redraw()
{
    const UserAccount& account = m_state.account();
    const Layout layout = m_state.accountLayout();
    const bool signedIn = layout == Layout::SignedIn;
    m_signedIn->setVisible(signedIn);
    m_signedOut->setVisible(!signedIn);
    m_signedOutFooter->setVisible(!signedIn);
    m_signOut->setEnabled(!account.working());
    m_delete->setEnabled(!account.working());
    // The identity can be absent, and then the label keeps its last text. Which part is visible
    // depends on the layout and not on this check.
    if (account.identity()) {
        m_identity->setText(account.identity()->email);
    }

    const Mode mode = m_state.accountMode();
    m_modes->button(int(modes.indexOf(mode)))->setChecked(true);
    showText(m_email, m_state.email());
    showText(m_password, m_state.password());
    // setPlainText() moves the cursor to the start and drops the undo history, so it must not run
    // after each keystroke that has just reached the state.
    if (m_recoveryCode->toPlainText() != m_state.recoveryCode()) {
        m_recoveryCode->setPlainText(m_state.recoveryCode());
    }

    // True where the mode form needs a password. With Mode::EmailLink in Layout::ModeForm it is
    // false: the title and field are hidden, and the primary button follows canSendLink() instead
    // of canSubmitAccountForm().
    const bool passwordBlock = layout == Layout::ModeForm && (mode == Mode::SignIn || mode == Mode::Create);
    m_passwordTitle->setVisible(passwordBlock);
    // One field serves the account password, the vault password and the new password of a
    // recovery. In the latter two layouts it appears without its title, and the placeholder tells
    // what to type.
    m_password->setVisible(passwordBlock || layout == Layout::VaultPassword ||
                           layout == Layout::RecoveryCode);
    m_recoveryCode->setVisible(layout == Layout::RecoveryCode);
    QString placeholder;
    if (layout == Layout::RecoveryCode) {
        placeholder = QStringLiteral("New vault password (10+ characters)");
        m_primary->setText(QStringLiteral("Restore encrypted library"));
        m_primary->setEnabled(m_state.canRestoreLibrary());
        m_primaryCaption->setText(QStringLiteral(
            "Recovery requires both the emailed link and the recovery code from one of your existing "
            "devices. It rewraps the vault key; it does not expose clipboard content."));
    } else if (layout == Layout::VaultPassword) {
        placeholder = QStringLiteral("Quorvel vault password");
        m_primary->setText(QStringLiteral("Unlock encrypted library"));
        m_primary->setEnabled(m_state.canUnlockLibrary());
        m_primaryCaption->setText(QStringLiteral(
            "The email link verifies your account. Your vault password unlocks the encrypted library "
            "on this device and is never sent to Supabase."));
    } else {
        // This branch also runs for Layout::SignedIn, where the form is hidden and its wording is
        // not seen.
        placeholder = mode == Mode::Create ? QStringLiteral("Choose a password (10+ characters)")
                                           : QStringLiteral("Enter your password");
        m_primary->setText(modeText(mode).button);
        m_primary->setEnabled(passwordBlock ? m_state.canSubmitAccountForm() : m_state.canSendLink());
        m_primaryCaption->setText(modeText(mode).caption);
    }
    m_password->setPlaceholderText(placeholder);
    // The field changes its role with the layout, so its name for assistive technology has to
    // change along with the placeholder.
    m_password->setAccessibleName(placeholder);

    m_busyRow->setVisible(account.working());
    m_busyCaption->setText(m_state.busyCaption());
    m_message->setVisible(account.message().has_value());
    // Without a message the text is emptied too, so the hidden label does not keep an old one.
    m_message->setText(account.message().value_or(QString()));
}

// The layout comes before the mode, because a form opened by an e-mailed link takes precedence
// over the selected segment. In Layout::VaultPassword with Mode::EmailLink still selected, a press
// finishes the link sign-in instead of sending another link.
void AccountSection::pressPrimary()
{
    // The enabled flag holds the result of the state's checks as of the last redraw(), so they are
    // not repeated here.
    if (!m_primary->isEnabled()) {
        return;
    }
    switch (m_state.accountLayout()) {
    case Layout::RecoveryCode:
        m_state.finishPasswordReset();
        return;
    case Layout::VaultPassword:
        m_state.finishEmailLink();
        return;
    case Layout::SignedIn:
        return;
    case Layout::ModeForm:
        break;
    }
    switch (m_state.accountMode()) {
    case Mode::EmailLink:
        m_state.sendEmailLink();
        return;
    case Mode::Recover:
        m_state.sendPasswordReset();
        return;
    case Mode::Create:
    case Mode::SignIn:
        // Both modes use the same call; the argument is true for creating an account and false for
        // signing in.
        m_state.authenticate(m_state.accountMode() == Mode::Create);
        return;
    }
}

void AccountSection::openDeletionDialog()
{
    // At most one dialog is open: a second press brings the existing one forward. The QPointer
    // becomes null by itself when Qt deletes the closed dialog, after which a new one can be
    // built.
    if (m_deletionDialog) {
        m_deletionDialog->raise();
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Delete your Quorvel account"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("Delete your Quorvel account"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(captionLabel(
        QStringLiteral(
            "This permanently removes your account and your encrypted clipboard library from the server, "
            "including pinned items and Vault contents. It cannot be undone and Quorvel cannot recover "
            "it for you. Export a backup first if you want to keep anything."),
        false, dialog));
    QLineEdit* confirmation = textField(QStringLiteral("Type DELETE to confirm"), dialog);
    // The object names let a holder of deletionDialog() find the two fields with findChild().
    confirmation->setObjectName(QStringLiteral("deleteConfirmation"));
    QLineEdit* password = secretField(QStringLiteral("Your Quorvel account password"), dialog);
    password->setObjectName(QStringLiteral("deletePassword"));
    layout->addWidget(confirmation);
    layout->addWidget(password);
    auto* buttons = new QHBoxLayout;
    QPushButton* keep = plainButton(QStringLiteral("Keep my account"), dialog);
    QPushButton* remove = plainButton(QStringLiteral("Delete permanently"), dialog);
    buttons->addStretch();
    buttons->addWidget(keep);
    buttons->addWidget(remove);
    layout->addLayout(buttons);

    // Either way the dialog forgets what was typed before anything else happens.
    connect(dialog, &QDialog::finished, dialog, [confirmation, password] {
        confirmation->clear();
        password->clear();
    });
    connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, [this, dialog, confirmation, password] {
        // Both texts are copied before accept(), which emits finished and so empties the fields;
        // read afterwards, they would be blank.
        const QString typedConfirmation = confirmation->text();
        const QString typedPassword = password->text();
        dialog->accept();
        // The confirmation is passed on as typed; nothing in this dialog compares it with DELETE.
        m_state.deletePermanently(typedConfirmation, typedPassword);
    });
    m_deletionDialog = dialog;
    dialog->open();
}

// Goes through reject(), so the finished handler clears both fields just as it does for "Keep my
// account". Does nothing when no dialog exists.
void AccountSection::closeDeletionDialog()
{
    if (m_deletionDialog) {
        m_deletionDialog->reject();
    }
}

} // namespace quorvel
