#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace quorvel {

// A file handed over by another program through a drag or a share: the types it offers (MIME type names, in
// the order the program lists them), the name it suggests, and two ways of loading it. Both loads report
// once, on any thread.
class ItemProvider {
public:
    virtual ~ItemProvider() = default;

    virtual QStringList typeIdentifiers() const = 0;
    virtual std::optional<QString> suggestedName() const = 0;

    // The item offered as `type`: a URL, or bytes that hold one; or the error of loading it.
    using Item = std::variant<QUrl, QByteArray>;
    using ItemHandler = std::function<void(std::optional<Item> item, std::exception_ptr error)>;
    virtual void loadItem(const QString& type, ItemHandler done) = 0;

    // A file of `type`, valid only while `done` runs (nothing: no file), or the error of loading it.
    // Returns what stops the loading; calling it after the end does nothing.
    using FileHandler = std::function<void(std::optional<QString> path, std::exception_ptr error)>;
    virtual std::function<void()> loadFile(const QString& type, FileHandler done) = 0;
};

} // namespace quorvel
