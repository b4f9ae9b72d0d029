/*
 * Builds two widgets over one shared SettingsState: the pairing section and the row of project
 * connection fields. The pairing section creates its paired and unpaired halves once and shows
 * whichever fits the library's current pairing. Edits and clicks go to the state, and its signals
 * bring the widgets up to date again. The relay URL and the project URL are the same endpoint
 * value in the state, so typing in one field also changes what the other shows.
 */
#include "settings/PairingSection.h"

#include "settings/SettingsState.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "widgets/FormWidgets.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Starts from the caption's own font and changes only the weight, so family and size stay those of
// the other captions.
QLabel* smallTitle(const QString& text, QWidget* parent)
{
    QLabel* label = captionLabel(text, true, parent);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

} // namespace

// The state is kept by reference and must outlive this widget: a pairing change in the library
// also calls redraw(), which reads the state. The child widgets belong to their Qt parents and
// need no deletion here.
PairingSection::PairingSection(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    m_unpaired = new QWidget(this);
    auto* unpaired = new QVBoxLayout(m_unpaired);
    unpaired->setContentsMargins(0, 0, 0, 0);
    unpaired->addWidget(captionLabel(
        QStringLiteral("You can also connect with a recovery code from another device."), true, m_unpaired));
    m_relayRow = new DisclosureRow(QStringLiteral("Use a self-hosted relay instead"), m_unpaired);
    m_relayUrl = textField(QStringLiteral("HTTPS relay URL"), m_relayRow);
    m_create = plainButton(QStringLiteral("Create an encrypted vault"), m_relayRow);
    m_relayRow->contentLayout()->addWidget(m_relayUrl);
    m_relayRow->contentLayout()->addWidget(m_create);
    unpaired->addWidget(m_relayRow);
    unpaired->addWidget(
        captionLabel(QStringLiteral("Already connected on another device?"), false, m_unpaired));
    m_code = textField(QStringLiteral("Paste pairing code"), m_unpaired);
    m_join = plainButton(QStringLiteral("Join existing vault"), m_unpaired);
    unpaired->addWidget(m_code);
    unpaired->addWidget(m_join);

    m_paired = new QWidget(this);
    auto* paired = new QVBoxLayout(m_paired);
    paired->setContentsMargins(0, 0, 0, 0);
    // The endpoint label and the show button start without text, since redraw() at the end of the
    // constructor fills in both.
    m_endpoint = captionLabel(QString(), false, m_paired);
    m_showCode = plainButton(QString(), m_paired);
    // Groups the code, its copy button and the warning, so that one setVisible() call shows or
    // hides all three.
    m_codeRows = new QWidget(m_paired);
    auto* codeRows = new QVBoxLayout(m_codeRows);
    codeRows->setContentsMargins(0, 0, 0, 0);
    m_recoveryCode = new QLabel(m_codeRows);
    // Plain text shows the code character for character, with nothing taken as markup.
    m_recoveryCode->setTextFormat(Qt::PlainText);
    m_recoveryCode->setWordWrap(true);
    m_recoveryCode->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_recoveryCode->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_recoveryCode->setAccessibleName(QStringLiteral("Recovery code"));
    m_copy = plainButton(QStringLiteral("Copy recovery code"), m_codeRows);
    codeRows->addWidget(m_recoveryCode);
    codeRows->addWidget(m_copy);
    codeRows->addWidget(captionLabel(
        QStringLiteral("This code gives access to your vault. Share it only with your own devices."), true,
        m_codeRows));
    paired->addWidget(m_endpoint);
    paired->addWidget(m_showCode);
    paired->addWidget(m_codeRows);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_unpaired);
    layout->addWidget(m_paired);

    // textEdited reports typing only, so the text that redraw() puts into these fields does not
    // come back as an edit.
    connect(m_relayUrl, &QLineEdit::textEdited, &m_state, &SettingsState::setEndpoint);
    connect(m_code, &QLineEdit::textEdited, &m_state, &SettingsState::setCode);
    connect(m_create, &QPushButton::clicked, &m_state, &SettingsState::createVault);
    connect(m_join, &QPushButton::clicked, &m_state, &SettingsState::join);
    connect(m_showCode, &QPushButton::clicked, &m_state, &SettingsState::toggleShowCode);
    connect(m_copy, &QPushButton::clicked, &m_state, &SettingsState::copyRecoveryCode);
    // The loop compiles because the three signals have the same signature; one with other
    // parameters would need its own connect().
    for (auto signal :
         {&SettingsState::fieldsChanged, &SettingsState::workingChanged, &SettingsState::showCodeChanged}) {
        connect(&m_state, signal, this, &PairingSection::redraw);
    }
    // Listens to the library itself, so the halves swap whenever the pairing changes, even if no
    // button in this section caused it.
    connect(&m_state.store().library(), &Library::pairingChanged, this, &PairingSection::redraw);
    redraw();
}

// Recomputes everything from the state and the library on each signal, so it can be called at any
// time and in any order.
void PairingSection::redraw()
{
    const std::optional<Pairing>& pairing = m_state.store().library().pairing();
    m_unpaired->setVisible(!pairing);
    m_paired->setVisible(pairing.has_value());
    showText(m_relayUrl, m_state.endpoint());
    showText(m_code, m_state.code());
    m_create->setEnabled(m_state.canCreateVault());
    m_join->setEnabled(m_state.canJoin());
    // Only where the library syncs: never the pairing's token or key.
    m_endpoint->setText(pairing ? pairing->endpoint : QString());
    m_showCode->setText(m_state.showCode() ? QStringLiteral("Hide recovery code")
                                           : QStringLiteral("Show recovery code"));
    // The show flag alone is not enough: it can still be on when the pairing has gone. With the
    // flag on and no pairing, the rows are hidden and the text below is empty.
    m_codeRows->setVisible(pairing && m_state.showCode());
    // Empties the label as well as hiding it, so the widget does not keep the recovery code while
    // it is out of sight.
    m_recoveryCode->setText(pairing && m_state.showCode() ? m_state.recoveryCodeText() : QString());
}

// Unlike the pairing section, this row looks the same whether or not the device is paired, so it
// follows fieldsChanged() alone.
ConnectionSettings::ConnectionSettings(SettingsState& state, QWidget* parent)
    : QWidget(parent), m_state(state),
      m_row(new DisclosureRow(QStringLiteral("Advanced connection settings"), this))
{
    m_endpoint = textField(QStringLiteral("Supabase project URL"), m_row);
    m_apiKey = textField(QStringLiteral("Publishable API key"), m_row);
    m_row->contentLayout()->addWidget(smallTitle(QStringLiteral("Project URL"), m_row));
    m_row->contentLayout()->addWidget(m_endpoint);
    m_row->contentLayout()->addWidget(smallTitle(QStringLiteral("Publishable API key"), m_row));
    m_row->contentLayout()->addWidget(m_apiKey);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);

    connect(m_endpoint, &QLineEdit::textEdited, &m_state, &SettingsState::setEndpoint);
    connect(m_apiKey, &QLineEdit::textEdited, &m_state, &SettingsState::setApiKey);
    // Serves both as the slot and for the first fill. Passing this as the context in connect()
    // ends the connection with the widget, so the captured pointer is not used after that.
    const auto redraw = [this] {
        showText(m_endpoint, m_state.endpoint());
        showText(m_apiKey, m_state.apiKey());
    };
    connect(&m_state, &SettingsState::fieldsChanged, this, redraw);
    redraw();
}

} // namespace quorvel
