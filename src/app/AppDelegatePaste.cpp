/*
 * Puts a picked clip on the clipboard and, for a paste, sends the keystroke to the application
 * recorded when the panel was shown. Each entry point first resolves the clip through readableClip
 * and does nothing when that yields none. A paste writes the clipboard before checking whether it
 * can go on, so a failure still leaves the user a copy to paste by hand.
 */
#include "app/AppDelegate.h"

#include "app/PanelWindow.h"
#include "platform/PasteReadiness.h"
#include "platform/Pasteboard.h"
#include "platform/Paster.h"
#include "records/AppPreferences.h"
#include "store/Library.h"
#include "store/ReadableClip.h"
#include "store/StoreParts.h"
#include "store/VaultSession.h"

#include <QCoreApplication>

namespace quorvel {

namespace {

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
    m_copier.write(item);
}

void AppDelegate::clearConcealedCopies()
{
    m_copier.clearConcealedCopies();
}

void AppDelegate::copyItem(const Clip& item)
{
    const std::optional<Clip> readable = readableClip(m_store.library(), m_store.vault(), item);
    if (!readable) {
        return;
    }
    writeClipboard(*readable);
    hidePanel(true);
}

void AppDelegate::quickCopyItem(const Clip& item, ClipQuickAction action)
{
    const std::optional<Clip> readable = readableClip(m_store.library(), m_store.vault(), item);
    if (!readable) {
        return;
    }
    // An action that yields no text for this clip leaves both the clipboard and the panel
    // untouched.
    const std::optional<QString> text = action.text(*readable);
    if (!text) {
        return;
    }
    Clip copy = *readable;
    copy.text = *text;
    // The copy starts as the whole clip, so its picture has to go for the chosen text to stand
    // alone.
    copy.image().reset();
    writeClipboard(copy);
    hidePanel(true);
}

void AppDelegate::pasteItem(const Clip& item)
{
    const std::optional<Clip> readable = readableClip(m_store.library(), m_store.vault(), item);
    if (!readable) {
        return;
    }
    if (!readPreference(m_store.library().services().preferences.get(), AppPreferences::directPasteEnabled)) {
        // Passes the original item, because copyItem resolves it again itself.
        copyItem(item);
        return;
    }
    writeClipboard(*readable);
    // This refusal and the next leave the panel open; a refused activation is reported after it
    // has been hidden.
    if (!m_previousApp || m_previousApp->isThisProcess() || !m_workspace.isRunning(*m_previousApp)) {
        m_store.library().setError(noTargetMessage);
        return;
    }
    if (!m_paster.isAvailable()) {
        m_store.library().setError(unavailableMessage);
        return;
    }
    // The steps of hidePanel, written out because the result of activate() decides whether a paste
    // may follow.
    m_store.vault().lock();
    m_panel.orderOut();
    if (!m_workspace.activate(*m_previousApp)) {
        m_store.library().setError(activationRefusedMessage);
        return;
    }
    // The count is read after our own write, so any later difference means another copy. The
    // target is passed by value, since showing the panel again replaces m_previousApp.
    m_tasks.spawn(runPasteWhenReady(QPointer<AppDelegate>(this), *m_previousApp, m_pasteboard.changeCount()));
}

Task<void> AppDelegate::runPasteWhenReady(QPointer<AppDelegate> self, RunningApplication target,
                                          quint64 changeCount)
{
    if (!self) {
        co_return;
    }
    const PasteSleep sleep = self->m_env.sleep;
    // Holds the QPointer, so a check made after the delegate is gone answers false instead of
    // reaching into it.
    auto ready = [self, target] { return self && isReadyToPaste(self->m_workspace, self->m_paster, target); };
    const bool isReady = co_await awaitPasteReadiness(ready, sleep);
    if (!self) {
        co_return;
    }
    if (!isReady) {
        self->m_store.library().setError(notReadyMessage);
        co_return;
    }
    // The panel came back, or something else was copied meanwhile: the keystroke would paste the wrong thing.
    if (self->m_panel.isShown() || self->m_pasteboard.changeCount() != changeCount) {
        co_return;
    }
    self->m_paster.postPaste();
}

} // namespace quorvel
