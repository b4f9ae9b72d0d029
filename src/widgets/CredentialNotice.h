#pragma once

#include "store/ClipboardStore.h"

#include <QWidget>

namespace quorvel {

// The card that reports a copied text that looked like a credential and where it went, with the way back
// out of the Vault and the way into it. It does not hide itself: the host stops showing it when the store
// clears the notice.
class CredentialNotice : public QWidget {
    Q_OBJECT

public:
    static QString headline(const ClipboardStore::CredentialNotice& notice);
    static QString detail(const ClipboardStore::CredentialNotice& notice);

    CredentialNotice(ClipboardStore::CredentialNotice notice, ClipboardStore& store,
                     QWidget* parent = nullptr);

signals:
    void openVaultRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvel
