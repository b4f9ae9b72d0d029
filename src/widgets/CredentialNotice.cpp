/*
 * Builds a card saying that an item looked like a credential, with wording and buttons that depend
 * on whether it went to the Vault. The tray's own banner takes its texts from the same headline
 * and detail. The contents are built once in the constructor, so a different notice needs a new
 * card. Clicks go to the store's notices or out as a signal; the card does not hide itself.
 */
#include "widgets/CredentialNotice.h"

#include "store/StoreParts.h"
#include "widgets/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

QString CredentialNotice::headline(const CredentialNotices::Notice& notice)
{
    return notice.isProtected ? QStringLiteral("Looks like a credential — saved to your Vault.")
                              : QStringLiteral("Looks like a credential, but this device has no Vault.");
}

// The reason is set between "Matched a " and a full stop, so it must read well there: "password"
// gives "Matched a password. Kept out of ordinary history." Without a Vault the reason is not
// shown.
QString CredentialNotice::detail(const CredentialNotices::Notice& notice)
{
    return notice.isProtected
               ? QStringLiteral("Matched a ") + notice.reason +
                     QStringLiteral(". Kept out of ordinary history.")
               : QStringLiteral(
                     "Sign in to keep items like this encrypted. It is in ordinary history for now.");
}

CredentialNotice::CredentialNotice(CredentialNotices::Notice notice, StoreParts& store, QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(headline(notice));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    auto* shield = new QLabel(this);
    shield->setPixmap(SymbolIcon::pixmap(QStringLiteral("lock.shield.fill"), 16, QColor(0x58, 0x56, 0xd6),
                                         devicePixelRatioF()));
    top->addWidget(shield);
    auto* title = new QLabel(headline(notice), this);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    top->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), palette().color(QPalette::ButtonText)));
    close->setAutoRaise(true);
    close->setAccessibleName(QStringLiteral("Dismiss"));
    // The store may be destroyed before the card. The click handlers hold this guarded pointer and
    // do nothing once it is null.
    QPointer<StoreParts> target(&store);
    connect(close, &QToolButton::clicked, this, [target] {
        if (target) {
            target->notices().dismiss();
        }
    });
    top->addWidget(close);
    layout->addLayout(top);

    auto* text = new QLabel(detail(notice), this);
    // Plain text keeps Qt from reading markup into the reason that is part of this string.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);

    // Without a Vault there is nothing to move out or open, so only the dismiss button remains.
    if (notice.isProtected) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(10);
        auto* moveOut = new QPushButton(QStringLiteral("Move it out"), this);
        connect(moveOut, &QPushButton::clicked, this, [target] {
            if (target) {
                // The store's own change: the spawned task only waits for it.
                spawn(target->owned(target->notices().undoRouting()));
            }
        });
        actions->addWidget(moveOut);
        auto* open = new QPushButton(QStringLiteral("Open Vault"), this);
        open->setFlat(true);
        // The card only passes the request on; whoever owns it has to connect the signal and open
        // the Vault.
        connect(open, &QPushButton::clicked, this, &CredentialNotice::openVaultRequested);
        actions->addWidget(open);
        actions->addStretch();
        layout->addLayout(actions);
    }
}

// Paints the rounded background itself, beneath the child widgets, in the shield's indigo at 12%
// opacity, so whatever lies behind the card shows through.
void CredentialNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    QColor indigo(0x58, 0x56, 0xd6);
    indigo.setAlphaF(0.12);
    painter.fillPath(path, indigo);
}

} // namespace quorvel
