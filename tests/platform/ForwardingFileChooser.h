#pragma once

#include "platform/FileChooser.h"

#include <memory>

namespace quorvel {

// A window's own chooser that hands every question to `target`, which the test keeps and answers.
class ForwardingFileChooser : public FileChooser {
public:
    explicit ForwardingFileChooser(FileChooser& target) : m_target(target) {}

    // The factory a window is given: each chooser it makes forwards to `target`.
    static FileChooserFactory to(FileChooser& target)
    {
        return [&target](QWidget*) { return std::make_unique<ForwardingFileChooser>(target); };
    }

    Task<std::optional<QString>> chooseSaveLocation(QString title, QString proposedName) override
    {
        return m_target.chooseSaveLocation(std::move(title), std::move(proposedName));
    }
    Task<std::optional<QString>> chooseFileToOpen(QString title) override
    {
        return m_target.chooseFileToOpen(std::move(title));
    }

private:
    FileChooser& m_target;
};

} // namespace quorvel
