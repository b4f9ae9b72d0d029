#pragma once

#include <QStringView>

#include <cstdint>
#include <string_view>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace quorvel {

// Walks the user-perceived characters (ICU's extended grapheme clusters) of a text held in UTF-16 or
// UTF-8. Boundary iterators are costly to make, so each thread keeps its own; a walk started from inside
// another walk's visitor takes a second one, so nested walks never disturb each other.
class CharacterWalk {
public:
    explicit CharacterWalk(QStringView text);
    explicit CharacterWalk(std::string_view utf8);
    ~CharacterWalk();
    CharacterWalk(const CharacterWalk&) = delete;
    CharacterWalk& operator=(const CharacterWalk&) = delete;

    // The end offset (in the text's own code units) of the next character, or -1 after the last one.
    int64_t next();

private:
    void attach();

    UText* m_text = nullptr;
    // Owned by the thread's pool; walks end in the reverse order they began.
    icu::BreakIterator* m_iterator = nullptr;
};

// Calls `visit(end)` with the end offset of every character until it returns false.
template <typename Visit> void forEachCharacterEnd(CharacterWalk&& walk, Visit visit)
{
    for (int64_t end = walk.next(); end >= 0; end = walk.next()) {
        if (!visit(end)) {
            break;
        }
    }
}

} // namespace quorvel
