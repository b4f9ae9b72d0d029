/*
 * Builds a file card's device sheet from two callbacks, one that lists the devices and one that
 * sends the file, both holding the cards by a guarded pointer.
 */
#include "tray/TrayDevicePicker.h"

namespace quorvel {

TransferDevicePicker* TrayDevicePicker::forFile(QPointer<TrayFileCards> cards, FileCardContent file,
                                                QWidget* parent)
{
    // The sheet may outlive the file cards: the list then comes back empty, and a choice sends
    // nothing.
    auto load = [cards]() -> Task<QList<TransferDevice>> {
        if (!cards) {
            co_return QList<TransferDevice>();
        }
        co_return co_await cards->destinations();
    };
    auto choose = [cards, file](const TransferDevice& device) {
        if (cards) {
            cards->send(file, device);
        }
    };
    auto* picker = new TransferDevicePicker(load, choose, parent);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    return picker;
}

TransferDevicePicker* TrayDevicePicker::openForFile(QPointer<TrayFileCards> cards, FileCardContent file,
                                                    QWidget* parent)
{
    TransferDevicePicker* picker = forFile(std::move(cards), std::move(file), parent);
    // The sheet deletes itself on closing, so the returned pointer is good only until then.
    picker->open();
    return picker;
}

} // namespace quorvel
