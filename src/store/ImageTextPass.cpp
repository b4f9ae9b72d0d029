// Text recognition in history images.

#include "store/ImageTextPass.h"

#include "platform/PowerState.h"
#include "platform/TextRecognizer.h"
#include "records/AppPreferences.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "runtime/Sleep.h"
#include "store/Library.h"
#include "store/LibraryTransaction.h"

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

ImageTextPass::ImageTextPass(Library& library, std::shared_ptr<TextRecognizer> recognizer,
                             std::shared_ptr<PowerState> powerState, QObject* parent)
    : QObject(parent), m_library(library), m_recognizer(std::move(recognizer)),
      m_powerState(std::move(powerState))
{
    if (m_powerState) {
        QObject::connect(m_powerState.get(), &PowerState::lowPowerModeChanged, this,
                         &ImageTextPass::onLowPowerModeChanged);
    }
}

ImageTextPass::~ImageTextPass() = default;

bool ImageTextPass::enabled() const
{
    return m_library.ready() &&
           AppPreferences::enabled(m_library.services().preferences.get(), AppPreferences::imageSearch);
}

Task<void> ImageTextPass::run()
{
    return runPass(QPointer<ImageTextPass>(this));
}

void ImageTextPass::start()
{
    m_passes.spawn(run());
}

// A pass holds its object weakly and looks again after every wait, so one whose store is released while an
// image is being read simply ends.
Task<void> ImageTextPass::runPass(QPointer<ImageTextPass> pass)
{
    if (!pass || !pass->m_recognizer || pass->m_running || !pass->enabled() || pass->m_library.paused()) {
        co_return;
    }
    pass->m_running = true;
    const auto clearFlag = qScopeGuard([pass] {
        if (pass) {
            pass->m_running = false;
        }
    });
    const std::shared_ptr<TextRecognizer> recognizer = pass->m_recognizer;
    const ClipList& items = pass->m_library.clips();
    QList<Clip> work;
    std::copy_if(items.cbegin(), items.cend(), std::back_inserter(work),
                 [](const Clip& item) { return item.image() && !item.indexedText(); });
    if (work.isEmpty()) {
        co_return;
    }

    // The power profile is asked once per pass (a call to another process) and followed through its change
    // signal from then on; the texts are written in groups, each group with one checkpoint, rather than one
    // write per image.
    if (const std::shared_ptr<PowerState> powerState = pass->m_powerState) {
        auto ask = powerState->isLowPowerMode();
        const bool lowPower = co_await std::move(ask);
        if (isCancelled() || !pass) {
            co_return;
        }
        pass->m_lowPower = lowPower;
        if (lowPower) {
            co_return;
        }
    }
    constexpr qsizetype group = 20;
    QList<QPair<Clip, QString>> recognized;
    for (const Clip& item : work) {
        if (isCancelled() || !pass || pass->m_library.paused() || pass->m_lowPower) {
            break; // the texts recognised so far are still stored
        }
        auto job = detached(Priority::Utility,
                            [recognizer, image = *item.image()] { return recognize(recognizer, image); });
        const std::optional<QString> text = co_await std::move(job);
        if (isCancelled() || !pass) {
            break;
        }
        if (text) {
            recognized.append({item, *text});
        }
        if (recognized.size() == group) {
            auto write = storeTexts(pass, std::exchange(recognized, {}));
            co_await std::move(write);
        }
        co_await yieldNow();
    }
    auto write = storeTexts(pass, std::exchange(recognized, {}));
    co_await std::move(write);
}

Task<void> ImageTextPass::storeTexts(QPointer<ImageTextPass> pass, QList<QPair<Clip, QString>> texts)
{
    if (!pass || texts.isEmpty()) {
        co_return;
    }
    auto writing = pass->m_library.change([pass, texts](LibraryTransaction& change) {
        if (pass) {
            for (const auto& [item, text] : texts) {
                pass->storeText(change, item, text);
            }
        }
        return true;
    });
    co_await std::move(writing);
}

void ImageTextPass::storeText(LibraryTransaction& change, const Clip& item, const QString& text)
{
    const Clip* current = m_library.find(item.id);
    if (!current || current->deleted || current->image() != item.image() || current->indexedText()) {
        return; // deleted, replaced or indexed meanwhile
    }
    Clip indexed = *current;
    indexed.indexedText() = text;
    change.applyRecord(indexed);
}

void ImageTextPass::onLowPowerModeChanged(bool lowPower)
{
    const bool left = m_lowPower && !lowPower;
    m_lowPower = lowPower;
    if (left) {
        start(); // does nothing when no image waits, or while a pass still runs
    }
}

} // namespace quorvel
