#pragma once

#include "records/OptionalTextView.h"

#include <QString>
#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel {

// One optional text of a record to read and to set, written like a std::optional<QString>: assigned a text,
// std::nullopt or another optional text, reset(), emplace(). Refers to the record's texts as a reference to a
// member would: assigning to it sets the record's text, and copying it copies the reference, not the text.
class OptionalText : public OptionalTextView {
public:
    OptionalText(OptionalTexts& texts, OptionalTexts::Field field) noexcept : OptionalTextView(texts, field)
    {
    }
    OptionalText(const OptionalText&) noexcept = default;

    OptionalText& operator=(const OptionalText& other) { return assign(other); }
    OptionalText& operator=(const OptionalTextView& other) { return assign(other); }
    OptionalText& operator=(std::nullopt_t)
    {
        reset();
        return *this;
    }
    OptionalText& operator=(const std::optional<QString>& value)
    {
        if (value) {
            texts().set(m_field, *value);
        } else {
            reset();
        }
        return *this;
    }
    OptionalText& operator=(std::optional<QString>&& value)
    {
        if (value) {
            texts().set(m_field, std::move(*value));
        } else {
            reset();
        }
        return *this;
    }
    // A text, or anything a QString is made from implicitly (a literal, a QLatin1String...).
    template <typename T>
    requires std::convertible_to<T, QString> &&
        (!std::derived_from<std::remove_cvref_t<T>, OptionalTextView>)OptionalText&
        operator=(T&& text)
    {
        texts().set(m_field, QString(std::forward<T>(text)));
        return *this;
    }

    using OptionalTextView::operator*;
    using OptionalTextView::operator->;
    QString& operator*() noexcept { return *texts().find(m_field); }
    QString* operator->() noexcept { return texts().find(m_field); }

    // Sets an empty text (replacing any) and gives it to be filled in.
    QString& emplace() { return texts().set(m_field, QString()); }
    void reset() { texts().reset(m_field); }

private:
    OptionalTexts& texts() const noexcept { return const_cast<OptionalTexts&>(*m_texts); }
    OptionalText& assign(const OptionalTextView& other)
    {
        return *this = static_cast<std::optional<QString>>(other);
    }
};

} // namespace quorvel
