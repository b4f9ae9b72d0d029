#include "store/StoreParts.h"

#include "runtime/RuntimeLog.h"
#include "store/ClipIntake.h"
#include "store/CredentialNotices.h"
#include "store/ImageTextPass.h"
#include "store/Library.h"
#include "store/LibraryBackup.h"
#include "store/LibraryEdits.h"
#include "store/StatusWords.h"
#include "store/StoreLog.h"
#include "store/SyncEngine.h"
#include "store/VaultSession.h"

#include <QPointer>

namespace quorvel {

StoreParts::StoreParts(Services services, RelayTransport relay, VaultAuthenticator injected, QObject* parent)
    : QObject(parent),
      m_library(std::make_unique<Library>(
          services, [this] { return m_vault && m_vault->unlocked() ? m_vault->key() : std::nullopt; })),
      m_sync(std::make_unique<SyncEngine>(*m_library, std::move(relay))),
      m_vault(std::make_unique<VaultSession>(*m_library, *m_sync, std::move(injected),
                                             services.deviceAuthenticator, services.applicationState)),
      m_backup(std::make_unique<LibraryBackup>(*m_library, *m_vault)),
      m_imageText(std::make_unique<ImageTextPass>(*m_library, services.textRecognizer, services.powerState)),
      m_edits(std::make_unique<LibraryEdits>(*m_library, *m_vault)),
      m_intake(std::make_unique<ClipIntake>(*m_library, *m_edits)),
      m_notices(std::make_unique<CredentialNotices>(*m_library, *m_edits, *m_vault))
{
    wire();
}

StoreParts::StoreParts(const QString& directory, const QString& diskKey, std::optional<Pairing> pairing,
                       VaultAuthenticator vaultAuthenticator, RelayTransport relay, Services services,
                       QObject* parent)
    : StoreParts(std::move(services), std::move(relay), std::move(vaultAuthenticator), parent)
{
    m_library->openAt(directory, diskKey, std::move(pairing));
}

StoreParts::~StoreParts() = default;

void StoreParts::wire()
{
    Library& library = *m_library;
    ImageTextPass& imageText = *m_imageText;
    QObject::connect(&library, &Library::changeWritten, m_sync.get(), &SyncEngine::start);
    QObject::connect(m_sync.get(), &SyncEngine::pulled, &imageText, [&library, &imageText] {
        imageText.start();
        // A pull that went through has confirmed any Vault repair against the relay: its safety copies, full
        // copies of the library, must not keep deleted content on disk any longer. A copy that cannot be
        // removed now is tried again after the next pass.
        library.removeRepairCopies();
    });
    QObject::connect(m_intake.get(), &ClipIntake::imageCaptured, &imageText, &ImageTextPass::start);
    QObject::connect(m_intake.get(), &ClipIntake::credentialCaptured, m_notices.get(),
                     &CredentialNotices::captured);
}

Task<void> StoreParts::start()
{
    if (m_startRequested) {
        co_return;
    }
    m_startRequested = true;
    const QPointer<Library> library(m_library.get());
    try {
        auto opening = Library::open(library);
        co_await std::move(opening);
    } catch (const std::exception&) {
        // A failed start is reported through the published state; the library file stays untouched. Its
        // reason stays the error until the user acts (a refused edit does not replace it).
        if (library) {
            library->showFailure(storeLog, "Opening the library", std::current_exception());
            library->setStatus(StatusWords::storageUnavailable);
        }
    }
}

void StoreParts::disconnectReceiver(const QObject* receiver)
{
    for (const QObject* part :
         std::initializer_list<const QObject*>{m_library.get(), m_sync.get(), m_vault.get(),
                                               m_imageText.get(), m_intake.get(), m_notices.get()}) {
        QObject::disconnect(part, nullptr, receiver, nullptr);
    }
}

void StoreParts::setTimerSleep(Sleep sleep)
{
    m_notices->setSleep(sleep);
    m_vault->setSleep(std::move(sleep));
}

} // namespace quorvel
