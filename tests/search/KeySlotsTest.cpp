#include "search/KeySlots.h"
#include "search/SearchKeys.h"

#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

// Compact keys by slot, as the index keeps them beside its texts.
class KeysBySlot : public SlotKeys {
public:
    std::string_view encodedKeyAt(uint32_t slot) const override { return m_encoded[slot]; }
    void put(uint32_t slot, const QString& key)
    {
        if (slot >= m_encoded.size()) {
            m_encoded.resize(slot + 1);
        }
        m_encoded[slot].clear();
        SearchKeys::encode(key, m_encoded[slot]);
    }

private:
    std::vector<std::string> m_encoded;
};

} // namespace

// Keys come and go in a random order, slots are reused, and the table grows one key at a time and by
// reservations to sizes that are not powers of two: every held key is found at its slot and no other is.
TEST(KeySlotsTest, FindsEveryHeldKeyThroughRandomInsertionsAndErasures)
{
    KeysBySlot keys;
    KeySlots table(keys);
    std::map<QString, uint32_t> held;
    std::vector<uint32_t> freeSlots;
    uint32_t nextSlot = 0;
    std::mt19937 random(35);
    for (int step = 0; step < 20000; ++step) {
        if (step == 5000) {
            table.reserve(held.size() + 3001); // a large change sizes the table at once
        }
        const QString key = QStringLiteral("clip:%1").arg(random() % 4000);
        const auto found = held.find(key);
        if (found == held.end()) {
            uint32_t slot = nextSlot;
            if (freeSlots.empty()) {
                ++nextSlot;
            } else {
                slot = freeSlots.back();
                freeSlots.pop_back();
            }
            keys.put(slot, key);
            table.insert(slot);
            held.emplace(key, slot);
        } else if (random() % 3 != 0) {
            table.erase(found->second);
            freeSlots.push_back(found->second);
            held.erase(found);
        }
        if (step % 1000 == 999) {
            ASSERT_EQ(table.size(), held.size());
            for (int k = 0; k < 4000; ++k) {
                const QString probe = QStringLiteral("clip:%1").arg(k);
                const auto expected = held.find(probe);
                ASSERT_EQ(table.find(probe),
                          expected == held.end() ? std::nullopt : std::optional<uint32_t>(expected->second))
                    << probe.toStdString() << " at step " << step;
            }
        }
    }
}
