/*
 * Remembers the last account id and library key seen and turns the signals of two sources into
 * signals about these values. The constructor takes the first reading, so the starting values are
 * not announced; after that update() compares a fresh reading with the remembered one.
 */
#include "account/LibraryOwner.h"

#include "account/ProjectConfiguration.h"
#include "account/UserAccount.h"
#include "store/Library.h"

namespace quorvel {

LibraryOwner::LibraryOwner(const Library& library, const UserAccount* account, QObject* parent)
    : QObject(parent), m_library(library), m_account(account)
{
    m_accountID = currentAccountID();
    m_libraryKey = currentLibraryKey();
    connect(&library, &Library::pairingChanged, this, &LibraryOwner::update);
    if (account) {
        connect(account, &UserAccount::identityChanged, this, &LibraryOwner::update);
    }
}

std::optional<QString> LibraryOwner::currentAccountID() const
{
    if (m_account && m_account->identity()) {
        return m_account->identity()->id;
    }
    return std::nullopt;
}

std::optional<QString> LibraryOwner::currentLibraryKey() const
{
    if (m_library.pairing()) {
        return m_library.pairing()->key;
    }
    return std::nullopt;
}

bool LibraryOwner::currentlyOnAccountProject() const
{
    // The endpoints are compared as plain text, so a mere trailing "/" makes them differ.
    return m_account && m_library.pairing() && m_library.pairing()->endpoint == m_account->project().endpoint;
}

void LibraryOwner::update()
{
    const std::optional<QString> accountID = currentAccountID();
    const std::optional<QString> libraryKey = currentLibraryKey();
    // Both comparisons need the old values, and both new values are stored before the first
    // signal, so a slot never sees a new account id beside an old key. When both moved, changed()
    // still fires once.
    const bool accountMoved = accountID != m_accountID;
    const bool libraryMoved = libraryKey != m_libraryKey;
    m_accountID = accountID;
    m_libraryKey = libraryKey;
    if (accountMoved) {
        emit accountChanged();
    }
    if (libraryMoved) {
        emit libraryKeyChanged();
    }
    if (accountMoved || libraryMoved) {
        emit changed();
    }
}

} // namespace quorvel
