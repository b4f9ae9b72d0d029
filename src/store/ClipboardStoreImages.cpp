// Text recognition in history images.

#include "store/ClipboardStore.h"

#include "platform/PowerState.h"
#include "platform/TextRecognizer.h"
#include "records/AppPreferences.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "runtime/Sleep.h"

#include <QPointer>
#include <QScopeGuard>
#include <algorithm>

namespace quorvel {

namespace {

std::optional<QString> recognize(const std::shared_ptr<TextRecognizer>& recognizer, const QString& image)
{
    try {
        return recognizer->recognize(image);
    } catch (const std::exception&) { // a recogniser that throws counts as one that reported an error
        return std::nullopt;
    }
}

} // namespace

Task<void> ClipboardStore::indexImages()
{
    return runImagePass(QPointer<ClipboardStore>(this));
}

void ClipboardStore::startImagePass()
{
    spawn(runImagePass(QPointer<ClipboardStore>(this)));
}

// A pass outlives no store: it holds the store weakly and looks again after every wait, so a store that is
// released while an image is being read simply ends the pass.
Task<void> ClipboardStore::runImagePass(QPointer<ClipboardStore> store)
{
    if (!store || !store->m_services.textRecognizer || !store->preference(AppPreferences::imageSearch) ||
        store->m_indexing || store->m_paused || !store->m_storageReady) {
        co_return;
    }
    store->m_indexing = true;
    const auto clearFlag = qScopeGuard([store] {
        if (store) {
            store->m_indexing = false;
        }
    });
    const std::shared_ptr<TextRecognizer> recognizer = store->m_services.textRecognizer;
    const std::shared_ptr<PowerState> powerState = store->m_services.powerState;
    QList<Clip> work;
    std::copy_if(store->m_clips.cbegin(), store->m_clips.cend(), std::back_inserter(work),
                 [](const Clip& item) { return item.image && !item.indexedText; });
    if (work.isEmpty()) {
        co_return;
    }

    // The power profile is asked once per pass (a call to another process) and followed through its change
    // signal from then on; the texts are written in groups, each group with one checkpoint, rather than one
    // whole-library write per image.
    if (powerState) {
        auto ask = powerState->isLowPowerMode();
        const bool lowPower = co_await std::move(ask);
        if (isCancelled() || !store) {
            co_return;
        }
        store->m_lowPower = lowPower;
        if (lowPower) {
            co_return;
        }
    }
    constexpr qsizetype group = 20;
    QList<QPair<Clip, QString>> recognized;
    for (const Clip& item : work) {
        if (isCancelled() || !store || store->m_paused || store->m_lowPower) {
            break; // the texts recognised so far are still stored
        }
        auto job = detached(Priority::Utility,
                            [recognizer, image = *item.image] { return recognize(recognizer, image); });
        const std::optional<QString> text = co_await std::move(job);
        if (isCancelled() || !store) {
            break;
        }
        if (text) {
            recognized.append({item, *text});
        }
        if (recognized.size() == group) {
            auto write = storeRecognizedTexts(store, std::exchange(recognized, {}));
            co_await std::move(write);
        }
        co_await yieldNow();
    }
    auto write = storeRecognizedTexts(store, std::exchange(recognized, {}));
    co_await std::move(write);
}

Task<void> ClipboardStore::storeRecognizedTexts(QPointer<ClipboardStore> store,
                                                QList<QPair<Clip, QString>> texts)
{
    if (!store || texts.isEmpty()) {
        co_return;
    }
    auto change = store->updateInOneWrite([store = store.data(), texts] {
        for (const auto& [item, text] : texts) {
            store->storeRecognizedText(item, text);
        }
        return true;
    });
    co_await std::move(change);
}

void ClipboardStore::followPowerState()
{
    if (m_services.powerState) {
        QObject::connect(m_services.powerState.get(), &PowerState::lowPowerModeChanged, this,
                         &ClipboardStore::onLowPowerModeChanged);
    }
}

void ClipboardStore::onLowPowerModeChanged(bool lowPower)
{
    const bool left = m_lowPower && !lowPower;
    m_lowPower = lowPower;
    if (left) {
        startImagePass(); // does nothing when no image waits, or while a pass still runs
    }
}

void ClipboardStore::storeRecognizedText(const Clip& item, const QString& text)
{
    const auto current = std::find_if(m_clips.cbegin(), m_clips.cend(), [&](const Clip& candidate) {
        return candidate.id == item.id && candidate.image == item.image && !candidate.indexedText;
    });
    if (current == m_clips.cend()) {
        return; // deleted, replaced or indexed meanwhile
    }
    Clip indexed = *current;
    indexed.indexedText = text;
    applyRecord(indexed);
}

} // namespace quorvel
