#pragma once

#include <QString>
#include <QTypeInfo>
#include <QtGlobal>
#include <span>
#include <utility>

namespace quorvel {

// The optional texts of one record, held in one pointer: most records leave every one of them unset, and
// then they cost the pointer alone. The texts that are set live together in one block, in the order of
// their fields, behind a word that tells which fields are set (the strings themselves stay implicitly
// shared, so copies are cheap). Setting or clearing a field makes the block anew, which may move the other
// texts of the same record.
class OptionalTexts {
public:
    enum Field : quint8 {
        image,
        vaultBlob,
        vaultKey,
        title,
        indexedText,
        deviceName,
        deviceID,
        sourceBundleID,
        categoryID,
        recordType,
        fieldCount
    };

    OptionalTexts() noexcept = default;
    OptionalTexts(const OptionalTexts& other);
    OptionalTexts(OptionalTexts&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    OptionalTexts& operator=(const OptionalTexts& other);
    OptionalTexts& operator=(OptionalTexts&& other) noexcept;
    ~OptionalTexts() { release(); }

    // The text of `field`, or null when it is not set.
    const QString* find(Field field) const noexcept;
    QString* find(Field field) noexcept;
    // Sets the text of `field` (replacing any) and gives it, to be read or filled in.
    QString& set(Field field, QString text);
    void reset(Field field);
    bool isEmpty() const noexcept { return m_block == nullptr; }
    // The texts that are set, in the order of their fields.
    std::span<const QString> present() const noexcept;

    friend bool operator==(const OptionalTexts& a, const OptionalTexts& b) noexcept;

private:
    struct Block;
    // A block of `count` texts for the fields of `present`, its texts not yet made.
    static Block* allocate(quint16 present);
    static QString* textsOf(Block* block) noexcept;
    static const QString* textsOf(const Block* block) noexcept;
    static qsizetype slotOf(quint16 present, Field field) noexcept;
    void release() noexcept;

    Block* m_block = nullptr;
};

} // namespace quorvel

// One owning pointer: moving its bytes moves the texts.
Q_DECLARE_TYPEINFO(quorvel::OptionalTexts, Q_RELOCATABLE_TYPE);
