#pragma once

#include <QHashFunctions>
#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <QTypeInfo>
#include <compare>

namespace quorvel {

// The id of a record, held in 16 bytes. Almost every id is a random UUID in its canonical text form (lower
// case, 36 characters with hyphens): such an id is held as its 128 bits and written out again when its
// text is asked for. Any other id (upper case, a peer's own form, a short name) is kept as the very text it
// came in, so every id reads back exactly as it was given. Compares, orders and hashes as its text does.
//
// Converts both ways with QString, so code that reads or sets an id as a text works unchanged; code that
// keeps many ids keys on RecordId itself, which costs no string.
class RecordId {
public:
    RecordId() noexcept = default;
    RecordId(const QString& text) { assign(text); }
    RecordId(QStringView text) { assign(text); }
    RecordId(QLatin1String text) { assign(QString(text)); }
    RecordId(const char16_t* text) { assign(QStringView(text)); }

    RecordId(const RecordId& other);
    RecordId(RecordId&& other) noexcept : m_high(other.m_high), m_low(other.m_low)
    {
        other.m_high = other.m_low = 0;
    }
    RecordId& operator=(const RecordId& other);
    RecordId& operator=(RecordId&& other) noexcept;
    ~RecordId() { release(); }

    // The id as it was given.
    QString text() const;
    operator QString() const { return text(); }

    bool isEmpty() const noexcept { return !isUuid() && (!fallback() || fallback()->isEmpty()); }
    // Whether the id is held as 128 bits (a canonical UUID) rather than as its text.
    bool isUuid() const noexcept { return (m_low >> 62) == 0b10; }

    // The text's own operations, for the few places that treat an id as a text.
    bool startsWith(QStringView prefix) const { return text().startsWith(prefix); }
    qsizetype size() const { return isUuid() ? 36 : isEmpty() ? 0 : fallback()->size(); }
    std::string toStdString() const { return text().toStdString(); }
    QByteArray toUtf8() const { return text().toUtf8(); }
    QString toLower() const { return text().toLower(); }
    void clear() { *this = RecordId(); }
    RecordId& operator+=(QStringView more) { return *this = RecordId(text().append(more)); }
    RecordId& operator+=(QChar more) { return *this = RecordId(text().append(more)); }

    friend bool operator==(const RecordId& a, const RecordId& b) noexcept;
    friend std::strong_ordering operator<=>(const RecordId& a, const RecordId& b);
    friend bool operator==(const RecordId& a, QStringView b) noexcept;
    friend bool operator==(const RecordId& a, const QString& b) noexcept { return a == QStringView(b); }
    friend bool operator==(const RecordId& a, QLatin1String b) { return a == QString(b); }
    friend bool operator==(const RecordId& a, const char16_t* b) noexcept { return a == QStringView(b); }
    friend size_t qHash(const RecordId& id, size_t seed = 0) noexcept { return id.hash(seed); }

private:
    size_t hash(size_t seed) const noexcept;
    void assign(QStringView text);
    void release() noexcept;
    // The text of an id that is not a canonical UUID: null for the empty id.
    const QString* fallback() const noexcept;

    // A UUID's bits, most significant first. An id held as text keeps in m_high its pointer and in m_low
    // zero, whose top bits no canonical UUID held here has (RFC 4122's variant, 0b10).
    quint64 m_high = 0;
    quint64 m_low = 0;
};

} // namespace quorvel

// Its fields hold no pointers into the id itself.
Q_DECLARE_TYPEINFO(quorvel::RecordId, Q_RELOCATABLE_TYPE);
