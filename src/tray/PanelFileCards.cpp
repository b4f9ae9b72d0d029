/*
 * Passes the panel's calls on to a FileCards object that it does not own. The object is held
 * through a QPointer, so once it is destroyed reads give empty results, requests do nothing and
 * the asynchronous calls finish without work. Its change signals are forwarded as this class's
 * own. Calls that need a binding ask for it at that moment rather than keeping an earlier one.
 */
#include "tray/PanelFileCards.h"

#include "filecards/DroppedFileProvider.h"
#include "filecards/FileCardContent.h"

namespace quorvel {

PanelFileCards::PanelFileCards(FileCards& cards, Binding binding, QObject* parent)
    : TrayFileCards(parent), m_cards(&cards), m_binding(std::move(binding))
{
    connect(&cards, &FileCards::cardsChanged, this, &TrayFileCards::cardsChanged);
    connect(&cards, &FileCards::noticeChanged, this, &TrayFileCards::noticeChanged);
}

QList<FileCardContent> PanelFileCards::cards() const
{
    QList<FileCardContent> files;
    if (m_cards) {
        files.reserve(m_cards->cards().size());
        for (const FileCard& card : m_cards->cards()) {
            files.append(FileCardContent::of(card));
        }
    }
    return files;
}

std::optional<QString> PanelFileCards::notice() const
{
    return m_cards ? m_cards->notice() : std::nullopt;
}

void PanelFileCards::clearNotice()
{
    if (m_cards) {
        m_cards->setNotice(std::nullopt);
    }
}

void PanelFileCards::copy(const FileCardContent& card)
{
    if (m_cards) {
        m_cards->copy(card.id);
    }
}

// A binding function given at construction wins over the cards' own binding, even when the cards
// are gone. Without either, the result is a default FileCardBinding.
FileCardBinding PanelFileCards::binding() const
{
    if (m_binding) {
        return m_binding();
    }
    return m_cards ? m_cards->binding() : FileCardBinding{};
}

Task<void> PanelFileCards::refresh()
{
    return refreshCards(m_cards, binding());
}

// Static, with the guarded pointer and the binding passed by value, so the coroutine frame never
// refers to this panel object, which may be destroyed while the refresh is suspended.
Task<void> PanelFileCards::refreshCards(QPointer<FileCards> cards, FileCardBinding binding)
{
    if (cards) {
        co_await cards->refresh(std::move(binding));
    }
}

void PanelFileCards::perform(const FileCardContent& card, FileCardAction action)
{
    if (m_cards) {
        m_cards->perform(card.id, action);
    }
}

void PanelFileCards::cancel(const QString& id)
{
    if (m_cards) {
        m_cards->cancel(id);
    }
}

void PanelFileCards::remove(const FileCardContent& card)
{
    if (m_cards) {
        m_cards->remove(card.id);
    }
}

Task<QList<TransferDevice>> PanelFileCards::destinations()
{
    return devicesOf(m_cards);
}

Task<QList<TransferDevice>> PanelFileCards::devicesOf(QPointer<FileCards> cards)
{
    if (!cards) {
        co_return QList<TransferDevice>();
    }
    co_return co_await cards->destinations();
}

void PanelFileCards::send(const FileCardContent& card, const TransferDevice& device)
{
    if (m_cards) {
        m_cards->send(card.id, device);
    }
}

void PanelFileCards::receiveDroppedFiles(const QList<QUrl>& files, bool capturePaused)
{
    // A drop that yields no provider must not start a capture, so the list is checked along with
    // the cards.
    const QList<std::shared_ptr<ItemProvider>> providers = DroppedFileProvider::forUrls(files);
    if (m_cards && !providers.isEmpty()) {
        m_cards->capture(providers, binding(), capturePaused);
    }
}

} // namespace quorvel
