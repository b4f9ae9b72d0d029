#include "platform/linux/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

PasswordDialog::PasswordDialog(const QString& reason, const QString& user, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Quorvel"));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plainLabel(reason, this));
    layout->addWidget(plainLabel(QStringLiteral("Enter the login password of %1.").arg(user), this));

    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(m_field);

    m_message = plainLabel(QString(), this);
    m_message->hide();
    layout->addWidget(m_message);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_unlock = buttons->addButton(QStringLiteral("Unlock"), QDialogButtonBox::AcceptRole);
    m_unlock->setDefault(true);
    layout->addWidget(buttons);

    // Unlock does not close the dialog: it stays up, disabled, while the password is checked.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!m_field->text().isEmpty()) {
            emit answered(true);
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, [this] { emit answered(false); });
}

PasswordDialog::~PasswordDialog()
{
    clearField();
}

QByteArray PasswordDialog::takePassword()
{
    QString text = m_field->text();
    clearField();
    QByteArray password = text.toUtf8();
    // The field has let go of its text, so `text` owns the buffer now and overwriting it does not detach.
    std::fill(text.begin(), text.end(), QChar(0));
    return password;
}

void PasswordDialog::clearField()
{
    // setText (unlike clear) also drops the field's undo history, which holds the typed characters.
    m_field->setText(QString());
}

void PasswordDialog::setChecking(bool checking)
{
    m_field->setEnabled(!checking);
    m_unlock->setEnabled(!checking);
}

void PasswordDialog::showRetry(const QString& message)
{
    m_message->setText(message);
    m_message->show();
    // Grow with the message's lines: the dialog must not cut it or the captions above it.
    layout()->activate();
    resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
    setChecking(false);
    m_field->setFocus();
}

} // namespace quorvel
