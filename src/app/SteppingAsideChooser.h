#pragma once

#include "platform/FileChooser.h"

#include <functional>
#include <memory>

namespace quorvel {

// The file questions of the panel's file cards ("Receive / save file"). The panel stays above the other
// windows, so a dialog under it would be cut off on a low screen while the panel stayed usable behind it: the
// panel steps aside first, as it does for Settings, and then `chooser` asks (its dialogs owned by the panel's
// window, so the window manager keeps them above it should the panel come back meanwhile).
class SteppingAsideChooser : public FileChooser {
public:
    SteppingAsideChooser(std::function<void()> stepAside, std::unique_ptr<FileChooser> chooser);

    Task<std::optional<QString>> chooseSaveLocation(QString title, QString proposedName) override;
    Task<std::optional<QString>> chooseFileToOpen(QString title) override;

private:
    std::function<void()> m_stepAside;
    std::unique_ptr<FileChooser> m_chooser;
};

} // namespace quorvel
