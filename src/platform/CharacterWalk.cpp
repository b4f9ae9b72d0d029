/*
 * Finds character boundaries by running an ICU iterator over a UText that refers to the caller's
 * string without copying it, so that string must outlive the walk. Each constructor opens the
 * text, then attach() takes the iterator at index `open` from the thread's pool. The destructor
 * detaches that iterator and lowers `open`, leaving it in the pool for a later walk.
 */
#include "platform/CharacterWalk.h"

#include <memory>
#include <stdexcept>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <vector>

namespace quorvel {

namespace {

// The thread's iterators, one per level of nesting, and how many walks are open on this thread.
struct ThreadIterators {
    std::vector<std::unique_ptr<icu::BreakIterator>> iterators;
    size_t open = 0;
};

ThreadIterators& threadIterators()
{
    thread_local ThreadIterators iterators;
    return iterators;
}

std::unique_ptr<icu::BreakIterator> makeIterator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) {
        throw std::runtime_error("ICU character boundary data is missing");
    }
    return made;
}

UText* openedOrThrow(UText* text, UErrorCode status)
{
    if (U_FAILURE(status)) {
        utext_close(text);
        throw std::runtime_error("ICU could not open a text");
    }
    return text;
}

} // namespace

CharacterWalk::CharacterWalk(QStringView text)
{
    UErrorCode status = U_ZERO_ERROR;
    m_text = openedOrThrow(utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.utf16()),
                                            static_cast<int64_t>(text.size()), &status),
                           status);
    attach();
}

CharacterWalk::CharacterWalk(std::string_view utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    m_text = openedOrThrow(utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status),
                           status);
    attach();
}

void CharacterWalk::attach()
{
    ThreadIterators& thread = threadIterators();
    try {
        // The pool grows only when all its iterators are taken: with one made and one walk open, a
        // nested walk finds 1 == 1 and adds a second.
        if (thread.iterators.size() == thread.open) {
            thread.iterators.push_back(makeIterator());
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the text has to be closed
        // here.
        utext_close(m_text);
        throw;
    }
    m_iterator = thread.iterators[thread.open++].get();
    UErrorCode status = U_ZERO_ERROR;
    m_iterator->setText(m_text, status);
}

CharacterWalk::~CharacterWalk()
{
    // Detach the iterator from the text before the text goes away.
    m_iterator->setText(icu::UnicodeString());
    // The count is thread-local, so a walk must end on the thread that began it.
    --threadIterators().open;
    utext_close(m_text);
}

int64_t CharacterWalk::next()
{
    const int32_t end = m_iterator->next();
    return end == icu::BreakIterator::DONE ? -1 : end;
}

} // namespace quorvel
