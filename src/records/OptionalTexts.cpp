/*
 * Stores a record's optional texts in one heap block: a bit mask followed by only the texts that
 * are set, packed in field order. Lookup tests the field's bit and counts the lower bits to find
 * the slot. Adding or removing a text builds a new block and then frees the old one, which
 * invalidates pointers, references and spans into it, while replacing a present text keeps the
 * block.
 */
#include "records/OptionalTexts.h"

#include <bit>
#include <new>
#include <utility>

namespace quorvel {

struct OptionalTexts::Block {
    quint16 present = 0; // bit n: field n is set
    // The texts follow, one for each bit set, in the order of the fields.
};

namespace {

// Room for the block's word, kept so that the texts behind it are aligned.
constexpr size_t headerBytes = (sizeof(quint16) + alignof(QString) - 1) / alignof(QString) * alignof(QString);

quint16 bitOf(OptionalTexts::Field field)
{
    // The mask has 16 bits, so a field's value must lie between 0 and 15.
    return quint16(1u << field);
}

} // namespace

OptionalTexts::Block* OptionalTexts::allocate(quint16 present)
{
    // Only raw room is reserved for the texts. The caller must construct one per set bit, because
    // release destroys that many.
    const size_t count = size_t(std::popcount(present));
    void* memory = ::operator new(headerBytes + count * sizeof(QString));
    return new (memory) Block{present};
}

QString* OptionalTexts::textsOf(Block* block) noexcept
{
    return std::launder(reinterpret_cast<QString*>(reinterpret_cast<char*>(block) + headerBytes));
}

const QString* OptionalTexts::textsOf(const Block* block) noexcept
{
    return std::launder(reinterpret_cast<const QString*>(reinterpret_cast<const char*>(block) + headerBytes));
}

qsizetype OptionalTexts::slotOf(quint16 present, Field field) noexcept
{
    // Counts the set bits below the field. With present 0b1011 (fields 0, 1 and 3), field 3 masks
    // with 0b0111, leaving 0b0011, so its slot is 2. For an absent field this is where it would be
    // inserted.
    return std::popcount(quint16(present & (bitOf(field) - 1)));
}

OptionalTexts::OptionalTexts(const OptionalTexts& other)
{
    if (!other.m_block) {
        return;
    }
    const quint16 present = other.m_block->present;
    m_block = allocate(present);
    const QString* from = textsOf(other.m_block);
    QString* to = textsOf(m_block);
    for (int slot = 0; slot < std::popcount(present); ++slot) {
        new (to + slot) QString(from[slot]);
    }
}

OptionalTexts& OptionalTexts::operator=(const OptionalTexts& other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves the present texts untouched.
        OptionalTexts copy(other);
        *this = std::move(copy);
    }
    return *this;
}

OptionalTexts& OptionalTexts::operator=(OptionalTexts&& other) noexcept
{
    if (this != &other) {
        release();
        m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
}

void OptionalTexts::release() noexcept
{
    if (!m_block) {
        return;
    }
    QString* texts = textsOf(m_block);
    for (int slot = std::popcount(m_block->present) - 1; slot >= 0; --slot) {
        texts[slot].~QString();
    }
    m_block->~Block();
    ::operator delete(m_block);
    m_block = nullptr;
}

const QString* OptionalTexts::find(Field field) const noexcept
{
    if (!m_block || (m_block->present & bitOf(field)) == 0) {
        return nullptr;
    }
    return textsOf(m_block) + slotOf(m_block->present, field);
}

std::span<const QString> OptionalTexts::present() const noexcept
{
    if (!m_block) {
        return {};
    }
    // The span gives the texts in field order but doesn't tell which field each belongs to.
    return {textsOf(m_block), size_t(std::popcount(m_block->present))};
}

QString* OptionalTexts::find(Field field) noexcept
{
    return const_cast<QString*>(std::as_const(*this).find(field));
}

QString& OptionalTexts::set(Field field, QString text)
{
    if (QString* kept = find(field)) {
        *kept = std::move(text);
        return *kept;
    }
    // A new block with the field's bit set: the other texts move over, the new one takes its slot.
    const quint16 before = m_block ? m_block->present : 0;
    // Allocation comes before any text is moved, so if it throws the old block is still whole.
    Block* grown = allocate(quint16(before | bitOf(field)));
    QString* to = textsOf(grown);
    const qsizetype at = slotOf(before, field);
    if (m_block) {
        QString* from = textsOf(m_block);
        for (qsizetype slot = 0; slot < std::popcount(before); ++slot) {
            // Texts from the insertion slot on shift up by one. Adding field 1 to fields 0 and 3
            // gives at = 1: slot 0 stays and slot 1 moves to 2.
            new (to + (slot < at ? slot : slot + 1)) QString(std::move(from[slot]));
        }
    }
    new (to + at) QString(std::move(text));
    // The moved-from strings are still live objects, so release destroys them before freeing the
    // old block.
    release();
    m_block = grown;
    return to[at];
}

void OptionalTexts::reset(Field field)
{
    if (!find(field)) {
        return;
    }
    const quint16 after = quint16(m_block->present & ~bitOf(field));
    // Removing the last text drops the block altogether, so no block is kept with an empty mask.
    if (after == 0) {
        release();
        return;
    }
    Block* shrunk = allocate(after);
    QString* to = textsOf(shrunk);
    const QString* from = textsOf(m_block);
    const qsizetype gone = slotOf(m_block->present, field);
    for (qsizetype slot = 0; slot < std::popcount(after); ++slot) {
        // Slots from the removed one on read one further along, closing the gap.
        new (to + slot) QString(from[slot < gone ? slot : slot + 1]);
    }
    release();
    m_block = shrunk;
}

bool operator==(const OptionalTexts& a, const OptionalTexts& b) noexcept
{
    if (!a.m_block || !b.m_block) {
        // Equal here only when both are null; a block holds at least one text, so it can't equal
        // none.
        return a.m_block == b.m_block;
    }
    if (a.m_block->present != b.m_block->present) {
        return false;
    }
    const QString* left = OptionalTexts::textsOf(a.m_block);
    const QString* right = OptionalTexts::textsOf(b.m_block);
    // Equal masks mean that the same slot belongs to the same field on both sides.
    for (int slot = 0; slot < std::popcount(a.m_block->present); ++slot) {
        if (left[slot] != right[slot]) {
            return false;
        }
    }
    return true;
}

} // namespace quorvel
