#pragma once

#include "filecards/ItemProvider.h"

#include <QList>
#include <QUrl>
#include <memory>

namespace quorvel {

// A file the user dropped onto one of the program's windows, handed to the intake the way other programs
// hand over theirs: offered by reference ("text/uri-list"), so the intake stages a private copy of it.
class DroppedFileProvider : public ItemProvider {
public:
    explicit DroppedFileProvider(QUrl file) : m_file(std::move(file)) {}

    // One provider per local file among `urls`, in their order; other URLs (web links) are no files.
    static QList<std::shared_ptr<ItemProvider>> forUrls(const QList<QUrl>& urls);

    QStringList typeIdentifiers() const override;
    std::optional<QString> suggestedName() const override;
    void loadItem(const QString& type, ItemHandler done) override;
    std::function<void()> loadFile(const QString& type, FileHandler done) override;

private:
    QUrl m_file;
};

} // namespace quorvel
