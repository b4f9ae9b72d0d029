#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QTypeInfo>
#include <concepts>
#include <string>
#include <type_traits>

namespace quorvel {

// The text of a record, held in the form that costs least: a text of up to `compactLimit` characters that
// all fit in Latin-1 (most copied text) is kept as one byte per character, any other text as the QString it
// came as. Half the bytes of a short text, for every item of a large history.
//
// Reads like the QString it stands for: it converts to one where a view needs it (sharing the buffer of a
// text kept as a QString, making one from the bytes of a compact text), compares with texts, and answers the
// few questions the records ask of their text without converting. Two copies of one text share its buffer.
class ClipText {
public:
    // A longer text stays a QString even when it would fit in Latin-1: a view that reads it as a QString then
    // costs nothing, however large it is.
    static constexpr qsizetype compactLimit = 16 * 1024;

    ClipText() noexcept : m_latin1() {}
    ClipText(const QString& text);
    ClipText(QString&& text);
    // Anything a QString is made from implicitly (a literal, a QLatin1StringView...).
    template <typename T>
    requires std::convertible_to<T, QString> &&
        (!std::same_as<std::remove_cvref_t<T>, QString>)&&(!std::same_as<std::remove_cvref_t<T>, ClipText>)
            ClipText(T&& text)
        : ClipText(QString(std::forward<T>(text)))
    {
    }
    // From bytes that are Latin-1 text, as a reader finds an ASCII string in a record.
    static ClipText fromLatin1(QByteArrayView latin1);

    ClipText(const ClipText& other);
    ClipText(ClipText&& other) noexcept;
    ClipText& operator=(const ClipText& other);
    ClipText& operator=(ClipText&& other) noexcept;
    ~ClipText();

    QString toString() const;
    operator QString() const { return toString(); }
    std::string toStdString() const { return toString().toStdString(); }

    void clear() { *this = ClipText(); }
    bool isEmpty() const noexcept { return size() == 0; }
    qsizetype size() const noexcept { return m_compact ? m_latin1.size() : m_wide.size(); }
    bool startsWith(QLatin1StringView prefix) const;
    // The first `n` characters (all of them when it has fewer), converting no more than those.
    QString left(qsizetype n) const;
    // The bytes of the text in UTF-8.
    qsizetype utf8Size() const;
    // Whether the text is held as one byte per character.
    bool isCompact() const noexcept { return m_compact; }
    // Whether both are the very same characters in memory, as two copies of one text are (two empty texts
    // count as such).
    bool sharesBufferWith(const ClipText& other) const noexcept;
    // The heap bytes the allocator hands out for the text's buffer; nothing for static or empty text.
    qsizetype heapBytes() const noexcept;

    friend bool operator==(const ClipText& a, const ClipText& b) noexcept;
    friend bool operator==(const ClipText& a, QStringView b) noexcept;
    friend bool operator==(const ClipText& a, const QString& b) noexcept { return a == QStringView(b); }
    friend bool operator==(const ClipText& a, QLatin1StringView b) noexcept;
    friend bool operator==(const ClipText& a, const char16_t* b) noexcept { return a == QStringView(b); }

private:
    void assign(QString&& text);
    void destroy() noexcept;

    // The text's one form: m_compact tells which member is alive. The flag is the last member, so that the
    // fields a record lays after its text can use the room behind it.
    union {
        QByteArray m_latin1;
        QString m_wide;
    };
    bool m_compact = true;
};

} // namespace quorvel

// A buffer pointer of either kind and a flag: moving its bytes moves the text.
Q_DECLARE_TYPEINFO(quorvel::ClipText, Q_RELOCATABLE_TYPE);
