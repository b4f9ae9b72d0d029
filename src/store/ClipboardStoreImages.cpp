// The store's side of text recognition in history images: what the pass asks of the store, and the
// store's operations, which the pass runs.

#include "store/ClipboardStoreCore.h"

#include "records/AppPreferences.h"

namespace quorvel {

bool ClipboardStore::ImageTextStore::enabled() const
{
    return m_store.m_storageReady &&
           AppPreferences::enabled(m_store.preferences().get(), AppPreferences::imageSearch);
}

std::unique_ptr<ImageTextPass> ClipboardStore::makeImageTextPass()
{
    m_imageTextStore = std::make_unique<ImageTextStore>(*this);
    return std::make_unique<ImageTextPass>(m_writer, *m_imageTextStore, m_services.textRecognizer,
                                           m_services.powerState);
}

Task<void> ClipboardStore::indexImages()
{
    return m_imageText->run();
}

void ClipboardStore::startImagePass()
{
    m_imageText->start();
}

} // namespace quorvel
