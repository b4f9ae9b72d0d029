#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Matches of a search in display order, as the compact keys of the index: a copy costs nothing, and a long
// list of matches holds no string of its own per match.
class SearchMatches {
public:
    SearchMatches() = default;

    qsizetype size() const { return m_data ? qsizetype(m_data->offsets.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    QString keyAt(qsizetype index) const;
    QStringList keys() const;
    size_t heapBytes() const;

    // Collects the keys of a list of matches.
    class Builder {
    public:
        void reserve(size_t count) { m_data.offsets.reserve(count); }
        void append(std::string_view encoded);
        SearchMatches finish();

    private:
        struct Data {
            std::string bytes;
            std::vector<uint32_t> offsets;
        } m_data;
        friend class SearchMatches;
    };

private:
    using Data = Builder::Data;
    std::shared_ptr<const Data> m_data;
};

} // namespace quorvel
