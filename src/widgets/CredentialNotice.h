#pragma once

#include "store/CredentialNotices.h"

#include <QWidget>

namespace quorvel {

class StoreParts;

// The card that reports a copied text that looked like a credential and where it went, with the way back
// out of the Vault and the way into it. It does not hide itself: the host stops showing it when the
// notice is cleared.
class CredentialNotice : public QWidget {
    Q_OBJECT

public:
    static QString headline(const CredentialNotices::Notice& notice);
    static QString detail(const CredentialNotices::Notice& notice);

    // `store` takes the dismissal and runs the move out of the Vault as its own change.
    CredentialNotice(CredentialNotices::Notice notice, StoreParts& store, QWidget* parent = nullptr);

signals:
    void openVaultRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvel
