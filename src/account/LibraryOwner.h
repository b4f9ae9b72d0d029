#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace quorvel {

class Library;
class UserAccount;

// Whose library a window shows: the signed-in account's id and the library key of the store's pairing.
// Windows read and follow this one value instead of watching the account's identity and the store's
// pairing by themselves. Each signal fires only on a real change of its part, and `changed()` follows
// either; the parts are read again on every signal of the account or the library.
class LibraryOwner : public QObject {
    Q_OBJECT

public:
    // Without an account the owner has no account id. The library (and the account) must outlive the owner.
    LibraryOwner(const Library& library, const UserAccount* account, QObject* parent = nullptr);

    const std::optional<QString>& accountID() const { return m_accountID; }
    const std::optional<QString>& libraryKey() const { return m_libraryKey; }

    // The account id and library key as they are at this moment, whatever was last observed.
    std::optional<QString> currentAccountID() const;
    std::optional<QString> currentLibraryKey() const;
    // Whether the store's pairing is with the signed-in account's own project, the only place where
    // files are transferred (false without a pairing or an account).
    bool currentlyOnAccountProject() const;

signals:
    void accountChanged();
    void libraryKeyChanged();
    void changed();

private:
    void update();

    const Library& m_library;
    QPointer<const UserAccount> m_account;
    std::optional<QString> m_accountID;
    std::optional<QString> m_libraryKey;
};

} // namespace quorvel
