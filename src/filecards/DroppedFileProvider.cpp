/*
 * Wraps local file URLs as item providers, one per file. Each advertises only the file URL type,
 * and loadItem hands back the URL itself without opening the file. Both load methods call their
 * handler before they return.
 */
#include "filecards/DroppedFileProvider.h"

#include "filecards/FileIntake.h"
#include "runtime/AppError.h"

#include <QFileInfo>

namespace quorvel {

QList<std::shared_ptr<ItemProvider>> DroppedFileProvider::forUrls(const QList<QUrl>& urls)
{
    QList<std::shared_ptr<ItemProvider>> providers;
    for (const QUrl& url : urls) {
        // URLs with other schemes, such as https, are skipped, so the result can be shorter than
        // the input or empty.
        if (url.isLocalFile()) {
            providers.append(std::make_shared<DroppedFileProvider>(url));
        }
    }
    return providers;
}

QStringList DroppedFileProvider::typeIdentifiers() const
{
    return {FileIntake::fileURLType};
}

std::optional<QString> DroppedFileProvider::suggestedName() const
{
    // A path ending in a slash has an empty file name, which is reported as no suggestion.
    const QString name = QFileInfo(m_file.toLocalFile()).fileName();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

void DroppedFileProvider::loadItem(const QString& type, ItemHandler done)
{
    if (type != FileIntake::fileURLType) {
        done(std::nullopt, std::make_exception_ptr(AppError::message(
                               QStringLiteral("The document provider did not supply a file"))));
        return;
    }
    done(Item(m_file), nullptr);
}

std::function<void()> DroppedFileProvider::loadFile(const QString&, FileHandler done)
{
    // Only the reference is offered; the intake never asks for a file of another type.
    done(std::nullopt, nullptr);
    // The handler has already run, so the returned function has nothing left to stop.
    return [] {};
}

} // namespace quorvel
