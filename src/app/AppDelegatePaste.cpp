#include "app/AppDelegate.h"

#include "app/PanelWindow.h"
#include "platform/PasteReadiness.h"
#include "platform/Pasteboard.h"
#include "platform/Paster.h"
#include "platform/Preferences.h"
#include "records/AppPreferences.h"
#include "store/ClipboardStore.h"

#include <QCoreApplication>

namespace quorvel {

namespace {

const QString directPasteKey = QStringLiteral("directPasteEnabled");
const QString noTargetMessage = QStringLiteral("Copied. Switch to the destination app and press Ctrl+V.");
const QString unavailableMessage =
    QStringLiteral("Copied. Direct paste needs an X11 session; press Ctrl+V yourself to paste.");
const QString activationRefusedMessage =
    QStringLiteral("Copied, but the destination app could not be activated.");
const QString notReadyMessage =
    QStringLiteral("Copied. The destination did not become ready; press Ctrl+V to paste.");

} // namespace

void AppDelegate::writeClipboard(const Clip& item)
{
    PasteboardItem written;
    const std::optional<QByteArray> png =
        item.image ? std::optional(QByteArray::fromBase64(item.image->toLatin1(),
                                                          QByteArray::Base64Encoding |
                                                              QByteArray::AbortOnBase64DecodingErrors))
                   : std::nullopt;
    if (png && !png->isEmpty()) {
        written.png = *png;
    } else {
        written.text = item.text;
    }
    written.concealed = item.isVault();
    const quint64 changeCount = m_pasteboard.write(written);
    m_capture.noteOwnWrite(changeCount);
    if (item.isVault()) {
        m_concealedWrites.append(changeCount);
        const auto expiry =
            std::chrono::milliseconds(qint64(AppPreferences::vaultExpiry(*openPreferences()) * 1000));
        m_tasks.spawn(runConcealedClear(QPointer<AppDelegate>(this), changeCount, expiry));
    }
}

Task<void> AppDelegate::runConcealedClear(QPointer<AppDelegate> self, quint64 changeCount,
                                          std::chrono::milliseconds after)
{
    if (!self) {
        co_return;
    }
    co_await waitOut(self->m_env.sleep, after);
    if (!self) {
        co_return;
    }
    self->m_concealedWrites.removeAll(changeCount);
    // Something copied since then stays.
    if (self->m_pasteboard.changeCount() == changeCount) {
        self->m_capture.noteOwnWrite(self->m_pasteboard.clear());
    }
}

void AppDelegate::clearConcealedCopies()
{
    if (m_concealedWrites.contains(m_pasteboard.changeCount())) {
        m_capture.noteOwnWrite(m_pasteboard.clear());
    }
    m_concealedWrites.clear();
}

void AppDelegate::copyItem(const Clip& item)
{
    const std::optional<Clip> readable = m_store.readableClip(item);
    if (!readable) {
        return;
    }
    writeClipboard(*readable);
    hidePanel(true);
}

void AppDelegate::quickCopyItem(const Clip& item, ClipQuickAction action)
{
    const std::optional<Clip> readable = m_store.readableClip(item);
    if (!readable) {
        return;
    }
    const std::optional<QString> text = action.text(*readable);
    if (!text) {
        return;
    }
    Clip copy = *readable;
    copy.text = *text;
    copy.image.reset();
    writeClipboard(copy);
    hidePanel(true);
}

void AppDelegate::pasteItem(const Clip& item)
{
    const std::optional<Clip> readable = m_store.readableClip(item);
    if (!readable) {
        return;
    }
    if (!openPreferences()->value(directPasteKey, false).toBool()) {
        copyItem(item);
        return;
    }
    writeClipboard(*readable);
    if (!m_previousApp || m_previousApp->isThisProcess() || !m_workspace.isRunning(*m_previousApp)) {
        m_store.setError(noTargetMessage);
        return;
    }
    if (!m_paster.isAvailable()) {
        m_store.setError(unavailableMessage);
        return;
    }
    m_store.lockVault();
    m_panel.orderOut();
    if (!m_workspace.activate(*m_previousApp)) {
        m_store.setError(activationRefusedMessage);
        return;
    }
    m_tasks.spawn(runPasteWhenReady(QPointer<AppDelegate>(this), *m_previousApp, m_pasteboard.changeCount()));
}

Task<void> AppDelegate::runPasteWhenReady(QPointer<AppDelegate> self, RunningApplication target,
                                          quint64 changeCount)
{
    if (!self) {
        co_return;
    }
    const PasteSleep sleep = self->m_env.sleep;
    auto ready = [self, target] { return self && isReadyToPaste(self->m_workspace, self->m_paster, target); };
    const bool isReady = co_await awaitPasteReadiness(ready, sleep);
    if (!self) {
        co_return;
    }
    if (!isReady) {
        self->m_store.setError(notReadyMessage);
        co_return;
    }
    // The panel came back, or something else was copied meanwhile: the keystroke would paste the wrong thing.
    if (self->m_panel.isShown() || self->m_pasteboard.changeCount() != changeCount) {
        co_return;
    }
    self->m_paster.postPaste();
}

} // namespace quorvel
