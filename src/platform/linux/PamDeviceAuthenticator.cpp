#include "platform/linux/PamDeviceAuthenticator.h"

#include "platform/linux/PamPasswordCheck.h"
#include "platform/linux/PasswordDialog.h"
#include "runtime/AwaitSignal.h"
#include "runtime/Detached.h"

#include <QObject>

namespace quorvel {

namespace {

using Reason = DeviceAuthenticationError::Reason;

enum class Answer { Submitted, Dismissed };

// Waits until the dialog hands over a password or goes away (closed, cancelled or deleted).
Task<Answer> nextAnswer(QPointer<PasswordDialog> dialog)
{
    try {
        auto answer = awaitSignal(dialog.data(), &PasswordDialog::answered);
        co_return (co_await std::move(answer)) ? Answer::Submitted : Answer::Dismissed;
    } catch (const SenderDestroyedError&) {
        co_return Answer::Dismissed;
    }
}

// The password travels to the worker thread in a holder that wipes it however the job ends.
std::shared_ptr<QByteArray> holdSecret(QByteArray bytes)
{
    return std::shared_ptr<QByteArray>(new QByteArray(std::move(bytes)), [](QByteArray* secret) {
        PamPasswordCheck::wipe(*secret);
        delete secret;
    });
}

} // namespace

PamDeviceAuthenticator::PamDeviceAuthenticator(QString service)
    : m_service(std::move(service)), m_user(PamPasswordCheck::currentUser())
{
}

PamDeviceAuthenticator::~PamDeviceAuthenticator()
{
    closeDialog();
}

bool PamDeviceAuthenticator::canEvaluate()
{
    return PamPasswordCheck::serviceUsable(m_service, m_user);
}

Task<bool> PamDeviceAuthenticator::evaluate(QString reason)
{
    return run(shared_from_this(), std::move(reason));
}

void PamDeviceAuthenticator::invalidate()
{
    m_invalidated = true;
    closeDialog();
}

void PamDeviceAuthenticator::closeDialog()
{
    if (PasswordDialog* dialog = m_dialog.data()) {
        m_dialog.clear();
        dialog->done(QDialog::Rejected);
        dialog->deleteLater();
    }
}

Task<bool> PamDeviceAuthenticator::run(std::shared_ptr<PamDeviceAuthenticator> self, QString reason)
{
    if (self->m_invalidated) {
        throw DeviceAuthenticationError(Reason::Invalidated);
    }
    if (!self->canEvaluate()) {
        throw DeviceAuthenticationError(Reason::Unavailable);
    }
    self->closeDialog();
    self->m_dialog = new PasswordDialog(reason, self->m_user);
    self->m_dialog->show();
    self->m_dialog->raise();
    self->m_dialog->activateWindow();
    try {
        for (int attempt = 1;; ++attempt) {
            auto next = nextAnswer(self->m_dialog);
            const Answer answer = co_await std::move(next);
            if (self->m_invalidated) {
                throw DeviceAuthenticationError(Reason::Invalidated);
            }
            if (answer == Answer::Dismissed || !self->m_dialog) {
                throw DeviceAuthenticationError(Reason::Cancelled);
            }
            self->m_dialog->setChecking(true);
            auto job =
                detached(Priority::UserInitiated, [service = self->m_service, user = self->m_user,
                                                   secret = holdSecret(self->m_dialog->takePassword())] {
                    return PamPasswordCheck::check(service, user, *secret);
                });
            const PamPasswordCheck::Outcome outcome = co_await std::move(job);
            if (self->m_invalidated) {
                throw DeviceAuthenticationError(Reason::Invalidated);
            }
            // Cancel stays usable while the password is checked; a prompt dismissed meanwhile is still there,
            // only hidden, and asking it again would wait for an answer that can never come.
            if (!self->m_dialog || !self->m_dialog->isVisible()) {
                throw DeviceAuthenticationError(Reason::Cancelled);
            }
            if (outcome == PamPasswordCheck::Outcome::Accepted) {
                self->closeDialog();
                co_return true;
            }
            if (outcome == PamPasswordCheck::Outcome::Unavailable) {
                throw DeviceAuthenticationError(Reason::Unavailable);
            }
            if (attempt == maxAttempts) {
                throw DeviceAuthenticationError(Reason::Failed);
            }
            self->m_dialog->showRetry(QStringLiteral("That password did not work. Try again."));
        }
    } catch (...) {
        self->closeDialog(); // the prompt never outlives its check; the failure goes on to the caller
        throw;
    }
}

} // namespace quorvel
