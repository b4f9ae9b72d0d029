/*
 * Builds a centred column with a lock symbol, a title, a caption and one button. The view does no
 * unlocking itself: a click becomes unlockRequested, and the host reports progress back through
 * setWorking.
 */
#include "widgets/VaultLockedView.h"

#include "widgets/SymbolIcon.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

VaultLockedView::VaultLockedView(QWidget* parent) : QWidget(parent), m_button(new QPushButton(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();

    auto* symbol = new QLabel(this);
    // The colour and pixel ratio are read once, at construction.
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("lock.fill"), 32,
                                         palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    // A pixmap has no text for a screen reader, so the label needs a name.
    symbol->setAccessibleName(QStringLiteral("Vault locked"));
    layout->addWidget(symbol);

    auto* title = new QLabel(QStringLiteral("Vault is locked"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // This is wording only; no timer or locking happens in this view.
    auto* caption =
        new QLabel(QStringLiteral("Unlock with your login password.\nVault locks when closed and after "
                                  "five minutes."),
                   this);
    caption->setAlignment(Qt::AlignCenter);
    caption->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(caption);

    m_button->setDefault(true);
    connect(m_button, &QPushButton::clicked, this, &VaultLockedView::unlockRequested);
    layout->addWidget(m_button, 0, Qt::AlignCenter);
    layout->addStretch();
    // Gives the button its first text and enabled state.
    setWorking(false);
}

// Disabling the button prevents a second request while one runs. A click does not call this, so
// the host must pass true when authentication starts and false when it ends, or the button stays
// disabled.
void VaultLockedView::setWorking(bool working)
{
    m_button->setText(working ? QStringLiteral("Authenticating…") : QStringLiteral("Unlock Vault"));
    m_button->setEnabled(!working);
}

} // namespace quorvel
