#pragma once

// The store core as its parts see it: each part takes the library's writer and declares the narrow interface
// it needs of the store besides, and the adapters here answer it from the store's own fields. Only the
// store's sources include this file.

#include "store/ClipIntake.h"
#include "store/ClipboardStore.h"
#include "store/ImageTextPass.h"
#include "store/LibraryBackup.h"
#include "store/VaultSession.h"

namespace quorvel {

// The store as the Vault session sees it besides the library's writer: the pairing, the error line,
// publishing, the relay and the library's files (a repair's safety copy and its write), nothing else.
class ClipboardStore::VaultLibrary final : public VaultSession::Library {
public:
    explicit VaultLibrary(ClipboardStore& store) : m_store(store) {}

    const std::optional<Pairing>& pairing() const override { return m_store.m_pairing; }
    void setError(std::optional<QString> error) override { m_store.setError(std::move(error)); }
    void publish() override { m_store.publish(); }
    Task<QByteArray> relay(QString path, std::optional<QByteArray> body, Pairing config,
                           qint64 limit) override
    {
        return m_store.m_sync->relay(std::move(path), std::move(body), std::move(config), limit);
    }
    Task<void> writeSafetyCopy(Snapshot library) override
    {
        return m_store.writeRepairCopy(std::move(library));
    }
    Task<void> save() override { return m_store.save(); }

private:
    ClipboardStore& m_store;
};

// The store as the sync engine sees it besides the library's writer: the pairing and switches that decide
// whether a pass runs, the published words of a pass, and the store's write path.
class ClipboardStore::SyncStore final : public SyncEngine::Store {
public:
    explicit SyncStore(ClipboardStore& store) : m_store(store) {}

    const std::optional<Pairing>& pairing() const override { return m_store.m_pairing; }
    const ClipList& categories() const override { return m_store.m_categories; }
    const QString& deviceID() const override { return m_store.m_deviceID; }
    bool ready() const override { return m_store.m_storageReady; }
    bool paused() const override { return m_store.m_paused; }
    bool held() const override { return m_store.held(); }
    void setError(std::optional<QString> error) override { m_store.setError(std::move(error)); }
    void setStatus(const QString& status) override { m_store.setStatus(status); }
    void setLastSyncError(std::optional<QString> error) override
    {
        m_store.setLastSyncError(std::move(error));
    }
    void setPairing(std::optional<Pairing> pairing) override { m_store.setPairing(std::move(pairing)); }
    Task<void> writeSecret(QString account, QString value) override
    {
        return m_store.writeSecret(std::move(account), std::move(value));
    }
    void enqueue(const Clip& record, std::optional<qint64> expectedSeq) override
    {
        m_store.enqueue(record, expectedSeq);
    }
    Task<void> queueCheckIn() override { return m_store.queueCheckIn(); }
    Task<void> save() override { return m_store.save(); }
    Task<void> saveDuringSync() override { return m_store.saveDuringSync(); }
    void publish() override { m_store.publish(); }
    void pulled() override
    {
        m_store.startImagePass();
        // A pull that went through has confirmed any Vault repair against the relay: its safety copies, full
        // copies of the library, must not keep deleted content on disk any longer. A copy that cannot be
        // removed now is tried again after the next pass.
        m_store.removeRepairCopies();
    }

private:
    ClipboardStore& m_store;
};

// The store as backups see it besides the library's writer: the Vault session around a backup, and the
// store's write path.
class ClipboardStore::BackupStore final : public LibraryBackup::Store {
public:
    explicit BackupStore(ClipboardStore& store) : m_store(store) {}

    bool ready() const override { return m_store.m_storageReady; }
    Task<bool> unlockVault() override { return m_store.unlockVault(); }
    void lockVault() override { m_store.lockVault(); }
    const std::optional<QString>& vaultKey() const override { return m_store.m_vault->key(); }
    void setError(std::optional<QString> error) override { m_store.setError(std::move(error)); }
    void enqueue(const Clip& record) override { m_store.enqueue(record); }
    Task<void> save() override { return m_store.save(); }
    void publish() override { m_store.publish(); }
    void startSync() override { m_store.startSync(); }

private:
    ClipboardStore& m_store;
};

// The store as the image-text pass sees it besides the library's writer: the shown items, the switches
// that let a pass run, and the store's write path.
class ClipboardStore::ImageTextStore final : public ImageTextPass::Store {
public:
    explicit ImageTextStore(ClipboardStore& store) : m_store(store) {}

    const ClipList& items() const override { return m_store.m_clips; }
    bool enabled() const override;
    bool paused() const override { return m_store.m_paused; }
    Task<bool> change(std::function<bool()> changes) override
    {
        return m_store.updateInOneWrite(std::move(changes));
    }
    bool apply(const Clip& record) override { return m_store.applyRecord(record); }

private:
    ClipboardStore& m_store;
};

// The store as the intake sees it: the switches and words around a capture, the shown newest item, the
// store's write path and its edits, and the steps that follow a captured image or credential.
class ClipboardStore::IntakeStore final : public ClipIntake::Store {
public:
    explicit IntakeStore(ClipboardStore& store) : m_store(store) {}

    bool paused() const override { return m_store.m_paused; }
    bool held() const override { return m_store.held(); }
    bool credentialDetection() const override;
    const std::optional<Pairing>& pairing() const override { return m_store.m_pairing; }
    QString deviceName() const override { return m_store.deviceName(); }
    const QString& deviceID() const override { return m_store.m_deviceID; }
    double now() const override { return m_store.now(); }
    const Clip* newest() const override
    {
        return m_store.m_clips.isEmpty() ? nullptr : &m_store.m_clips.first();
    }
    void setError(std::optional<QString> error) override { m_store.setError(std::move(error)); }
    void setError(const QString& error, const QString& detail) override { m_store.setError(error, detail); }
    Task<bool> change(std::function<bool()> changes) override
    {
        return m_store.updateInOneWrite(std::move(changes));
    }
    Task<bool> changeInTurn(std::function<bool()> changes, std::function<Task<void>()> prepare) override
    {
        return writeChange(QPointer<ClipboardStore>(&m_store), std::move(changes), std::move(prepare));
    }
    bool apply(const Clip& record, const EncodedRecord& encoded) override
    {
        return m_store.applyRecord(record, std::nullopt, false, std::nullopt, &encoded);
    }
    bool assign(const Clip& item, const std::optional<QString>& categoryID) override
    {
        return m_store.applyAssign(item, categoryID);
    }
    bool pin(const Clip& item) override { return m_store.applyPin(item); }
    void afterWrite(std::function<void()> step) override { m_store.afterWrite(std::move(step)); }
    void imageCaptured() override { m_store.startImagePass(); }
    void credentialCaptured(const QString& id, const QString& reason,
                            std::optional<Clip> sealedFrom) override;

private:
    ClipboardStore& m_store;
};

} // namespace quorvel
