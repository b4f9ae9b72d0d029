#pragma once

#include <QString>
#include <optional>

namespace quorvel {

// One searchable entry as a caller describes it: a history item ("clip:" + id) or a file card ("file:" +
// id). Build it with designated initializers; every field after `text` has its default.
struct SearchDocument {
    QString key;
    QString text;
    QString title;
    QString source;
    QString category;
    QString device;
    QString ocr;
    QString kind = QStringLiteral("Text");
    double created = 0;
    bool pinned = false;
    std::optional<QString> categoryID;
    bool incoming = false;

    // Field by field; texts compare under canonical equivalence, `created` as a floating-point number.
    bool operator==(const SearchDocument& other) const;
};

// Texts equal as Unicode text: the same code units, or canonically equivalent.
bool equalAsUnicodeText(const QString& a, const QString& b);
bool equalAsUnicodeText(const std::optional<QString>& a, const std::optional<QString>& b);

} // namespace quorvel
