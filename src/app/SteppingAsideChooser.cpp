/*
 * Runs the stepAside callback, if there is one, and then passes the question to the wrapped
 * chooser, returning its task unchanged. The callback runs during the call itself, not when the
 * task is awaited.
 */
#include "app/SteppingAsideChooser.h"

namespace quorvel {

SteppingAsideChooser::SteppingAsideChooser(std::function<void()> stepAside,
                                           std::unique_ptr<FileChooser> chooser)
    : m_stepAside(std::move(stepAside)), m_chooser(std::move(chooser))
{
}

Task<std::optional<QString>> SteppingAsideChooser::chooseSaveLocation(QString title, QString proposedName)
{
    if (m_stepAside) {
        m_stepAside();
    }
    return m_chooser->chooseSaveLocation(std::move(title), std::move(proposedName));
}

Task<std::optional<QString>> SteppingAsideChooser::chooseFileToOpen(QString title)
{
    if (m_stepAside) {
        m_stepAside();
    }
    return m_chooser->chooseFileToOpen(std::move(title));
}

} // namespace quorvel
