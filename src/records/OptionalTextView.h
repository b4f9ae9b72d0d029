#pragma once

#include "records/OptionalTexts.h"

#include <QString>
#include <concepts>
#include <optional>

namespace quorvel {

// One optional text of a record, read like a std::optional<QString>: present or not, dereferenced,
// compared (as std::optional compares), converted to a std::optional<QString> for code that takes one.
// Refers to the record's texts as a reference to a member would: it reads what the record holds now.
class OptionalTextView {
public:
    using value_type = QString;

    OptionalTextView(const OptionalTexts& texts, OptionalTexts::Field field) noexcept
        : m_texts(&texts), m_field(field)
    {
    }

    bool has_value() const noexcept { return m_texts->find(m_field) != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    // As for std::optional, reading an absent text through these is undefined; value() checks.
    const QString& operator*() const noexcept { return *m_texts->find(m_field); }
    const QString* operator->() const noexcept { return m_texts->find(m_field); }
    const QString& value() const
    {
        if (const QString* text = m_texts->find(m_field)) {
            return *text;
        }
        throw std::bad_optional_access();
    }
    QString value_or(const QString& fallback) const
    {
        const QString* text = m_texts->find(m_field);
        return text ? *text : fallback;
    }

    operator std::optional<QString>() const
    {
        const QString* text = m_texts->find(m_field);
        return text ? std::optional<QString>(*text) : std::nullopt;
    }

    friend bool operator==(const OptionalTextView& a, const OptionalTextView& b)
    {
        const QString* left = a.m_texts->find(a.m_field);
        const QString* right = b.m_texts->find(b.m_field);
        return left && right ? *left == *right : !left && !right;
    }
    friend bool operator==(const OptionalTextView& a, const std::optional<QString>& b)
    {
        const QString* text = a.m_texts->find(a.m_field);
        return text && b ? *text == *b : !text && !b;
    }
    friend bool operator==(const OptionalTextView& a, std::nullopt_t) noexcept { return !a.has_value(); }
    // Against a text: equal only when present and equal, as std::optional compares.
    template <typename Text>
    requires(!std::derived_from<Text, OptionalTextView>) &&
        (!std::same_as<Text, std::optional<QString>>)&&requires(const QString& s, const Text& t)
    {
        {
            s == t
            } -> std::convertible_to<bool>;
    }
    friend bool operator==(const OptionalTextView& a, const Text& b)
    {
        const QString* text = a.m_texts->find(a.m_field);
        return text && *text == b;
    }

protected:
    const OptionalTexts* m_texts;
    OptionalTexts::Field m_field;
};

} // namespace quorvel
