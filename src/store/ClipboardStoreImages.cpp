// Text recognition in history images.

#include "store/ClipboardStore.h"

#include "platform/PowerState.h"
#include "platform/TextRecognizer.h"
#include "records/AppPreferences.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "runtime/Sleep.h"

#include <algorithm>

namespace quorvel {

namespace {

// Clears the store's "a pass runs" flag however the pass ends.
class IndexingFlag {
public:
    explicit IndexingFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~IndexingFlag() { m_flag = false; }
    IndexingFlag(const IndexingFlag&) = delete;
    IndexingFlag& operator=(const IndexingFlag&) = delete;

private:
    bool& m_flag;
};

std::optional<QString> recognize(const std::shared_ptr<TextRecognizer>& recognizer, const QString& image)
{
    try {
        return recognizer->recognize(image);
    } catch (const std::exception&) { // a recogniser that throws counts as one that reported an error
        return std::nullopt;
    }
}

} // namespace

void ClipboardStore::setTextRecognizer(std::shared_ptr<TextRecognizer> recognizer)
{
    m_recognizer = std::move(recognizer);
}

Task<void> ClipboardStore::indexImages()
{
    if (!AppPreferences::enabled(AppPreferences::imageSearch) || m_indexing || m_paused || !m_storageReady) {
        co_return;
    }
    IndexingFlag running(m_indexing);
    if (!m_recognizer) {
        m_recognizer = defaultTextRecognizer();
    }
    QList<Clip> work;
    std::copy_if(m_clips.cbegin(), m_clips.cend(), std::back_inserter(work),
                 [](const Clip& item) { return item.image && !item.indexedText; });

    for (const Clip& item : work) {
        if (isCancelled() || m_paused || isLowPowerMode()) {
            break;
        }
        auto job = detached(Priority::Utility, [recognizer = m_recognizer, image = *item.image] {
            return recognize(recognizer, image);
        });
        const std::optional<QString> text = co_await std::move(job);
        if (isCancelled()) {
            break;
        }
        if (text) {
            storeRecognizedText(item, *text);
        }
        co_await yieldNow();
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
    update(indexed);
}

} // namespace quorvel
