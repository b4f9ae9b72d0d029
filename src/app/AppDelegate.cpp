/*
 * Ties the panel's visibility to the Vault lock: hiding the panel here goes through hidePanel,
 * which locks the Vault as well. Showing it first records the application in front, so that hiding
 * or a later paste can give the keyboard back. The waits, for focus and for the icon reset, are
 * static coroutines holding a QPointer rather than `this`; they test it before touching the
 * delegate again, because the delegate can be destroyed while they are suspended.
 */
#include "app/AppDelegate.h"

#include "account/UserAccount.h"
#include "app/PanelGeometry.h"
#include "app/PanelWindow.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "store/CredentialNotices.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "store/VaultSession.h"

namespace quorvel {

namespace {

const QString focusLostMessage =
    QStringLiteral("Authentication succeeded, but the clipboard window could not "
                   "regain focus. Open it and try Unlock Vault again.");

Task<void> sleepOnTimer(std::chrono::milliseconds duration)
{
    co_await sleepFor(duration);
}

} // namespace

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_store(*m_env.store), m_pasteboard(*m_env.pasteboard),
      m_workspace(*m_env.workspace), m_paster(*m_env.paster), m_panel(*m_env.panel),
      m_capture(m_store.intake(), m_store.library(), m_pasteboard, m_workspace),
      m_copier(m_pasteboard, m_store.library().services().preferences,
               m_env.sleep ? m_env.sleep : Sleep(sleepOnTimer))
{
    // The copier was given its own fallback above, as it is built before this runs. Filling the
    // member too lets the coroutines call it unchecked; an empty std::function would throw.
    if (!m_env.sleep) {
        m_env.sleep = sleepOnTimer;
    }
    connect(&m_capture, &PasteboardCapture::captureStepEnded, this, &AppDelegate::announceCredentialNotice);
    connect(&m_copier, &ClipCopier::wrote, &m_capture, &PasteboardCapture::noteOwnWrite);
}

AppDelegate::~AppDelegate()
{
    if (m_credentialIconReset) {
        m_credentialIconReset->cancel();
    }
}

// A panel that is shown but lacks the keyboard is presented again, not hidden, so one press always
// brings it within reach.
void AppDelegate::show()
{
    if (m_panel.isShown() && m_panel.hasKeyboardFocus()) {
        hidePanel(true);
        return;
    }
    if (m_env.refreshFiles) {
        m_tasks.spawn(m_env.refreshFiles());
    }
    // Read before present(), while the other program is still in front; afterwards the panel
    // itself could be the answer.
    m_previousApp = m_workspace.frontmostApplication();
    m_panel.present(PanelGeometry::frame(m_env.panelArea()));
}

void AppDelegate::dismiss()
{
    hidePanel(true);
}

void AppDelegate::stepAside()
{
    hidePanel(false);
}

void AppDelegate::hidePanel(bool reactivatePrevious)
{
    m_store.vault().lock();
    m_panel.orderOut();
    if (reactivatePrevious && m_previousApp) {
        m_workspace.activate(*m_previousApp);
    }
}

void AppDelegate::applicationDidResignActive()
{
    if (m_store.vault().authenticating()) {
        return; // the authentication dialog took the keyboard: keep the panel and the Vault as they are
    }
    if (m_panel.isShown() && m_panel.awaitsKeyboard()) {
        // The panel was hidden and shown again quickly (the shortcut pressed twice, a link arriving): this
        // loss is the hiding's, reported late, and the keyboard is on its way back to the panel.
        return;
    }
    // The user has already moved to another program, so reactivating the previous one would take
    // the keyboard away from it.
    hidePanel(false);
}

void AppDelegate::sessionResigned()
{
    m_store.vault().lock();
}

void AppDelegate::openUrls(const QStringList& urls, UserAccount& account)
{
    for (const QString& url : urls) {
        spawn(account.handleEmailLink(url));
    }
}

// Takes the sleep by value: the copy lives in the coroutine frame and outlasts a delegate
// destroyed during the wait.
Task<void> AppDelegate::waitOut(Sleep sleep, std::chrono::milliseconds duration)
{
    try {
        co_await sleep(duration);
    } catch (const CancellationError&) {
        // A cancelled wait counts as a finished one; the caller checks what it needs afterwards.
    }
}

Task<bool> AppDelegate::regainPanelFocus()
{
    return runRegainPanelFocus(QPointer<AppDelegate>(this));
}

Task<bool> AppDelegate::runRegainPanelFocus(QPointer<AppDelegate> self)
{
    if (!self || !self->m_panel.isShown()) {
        co_return false;
    }
    self->m_panel.bringToFront();
    for (int attempt = 0;;) {
        // Checked again each round, since the panel can be hidden or the authentication can end
        // during a wait. Either ends the attempt without a message; only running out of attempts
        // reports an error.
        if (!self->m_panel.isShown() || !self->m_store.vault().authenticating()) {
            co_return false;
        }
        if (self->m_panel.applicationActive()) {
            co_return true;
        }
        co_await waitOut(self->m_env.sleep, focusPollInterval);
        if (!self) {
            co_return false;
        }
        // With 20 attempts of 100 ms, focus is tested at 0, 100, up to 1900 ms, and the error is
        // set after the twentieth wait, at about 2 seconds.
        if (++attempt == focusAttempts) {
            self->m_store.library().setError(focusLostMessage);
            co_return false;
        }
    }
}

void AppDelegate::announceCredentialNotice()
{
    const auto& notice = m_store.notices().notice();
    if (!notice || !notice->isProtected) {
        return;
    }
    setCredentialIconShown(true);
    if (m_credentialIconReset) {
        m_credentialIconReset->cancel();
    }
    // The old reset is cancelled first, or it would end the shield early: with a second notice 15
    // seconds after the first, the shield stays until second 35, not 20.
    m_credentialIconReset = m_tasks.spawn(runCredentialIconReset(QPointer<AppDelegate>(this)));
}

Task<void> AppDelegate::runCredentialIconReset(QPointer<AppDelegate> self)
{
    if (!self) {
        co_return;
    }
    try {
        co_await self->m_env.sleep(credentialIconDuration);
    } catch (const CancellationError&) {
        co_return; // a newer notice took over the icon and resets it itself
    }
    if (self) {
        self->setCredentialIconShown(false);
    }
}

void AppDelegate::setCredentialIconShown(bool shown)
{
    // Signals real changes only, so a notice arriving while the shield is up restarts the wait
    // without another signal.
    if (m_credentialIconShown != shown) {
        m_credentialIconShown = shown;
        emit credentialIconShownChanged();
    }
}

} // namespace quorvel
