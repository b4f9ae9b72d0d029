#pragma once

#include <QString>
#include <QTypeInfo>
#include <concepts>
#include <optional>
#include <utility>

namespace quorvel {

// A text that may be absent, read and written like std::optional<QString> but one pointer wide: most
// records leave most of their optional texts unset, and an absent text then costs 8 bytes instead of 32.
// A present text lives in a small block of its own (the string itself stays implicitly shared, so copies
// are cheap). Converts both ways to std::optional<QString> for the code that takes one.
class OptionalText {
public:
    using value_type = QString;

    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    OptionalText(const QString& text) : m_text(new QString(text)) {}
    OptionalText(QString&& text) : m_text(new QString(std::move(text))) {}
    // Anything a QString is made from implicitly (a literal, a QLatin1String...).
    template <typename T>
    requires std::convertible_to<T, QString> &&(!std::same_as<std::remove_cvref_t<T>, QString>)&&(
        !std::same_as<std::remove_cvref_t<T>, OptionalText>)OptionalText(T&& text)
        : m_text(new QString(std::forward<T>(text)))
    {
    }
    OptionalText(const std::optional<QString>& value) : m_text(value ? new QString(*value) : nullptr) {}
    OptionalText(std::optional<QString>&& value) : m_text(value ? new QString(std::move(*value)) : nullptr) {}

    OptionalText(const OptionalText& other) : m_text(other.m_text ? new QString(*other.m_text) : nullptr) {}
    OptionalText(OptionalText&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
    OptionalText& operator=(const OptionalText& other)
    {
        if (this != &other) {
            OptionalText copy(other);
            swap(copy);
        }
        return *this;
    }
    OptionalText& operator=(OptionalText&& other) noexcept
    {
        OptionalText taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~OptionalText() { delete m_text; }

    bool has_value() const noexcept { return m_text != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    // As for std::optional, reading an absent text through these is undefined; value() checks.
    const QString& operator*() const noexcept { return *m_text; }
    QString& operator*() noexcept { return *m_text; }
    const QString* operator->() const noexcept { return m_text; }
    QString* operator->() noexcept { return m_text; }
    const QString& value() const
    {
        if (!m_text) {
            throw std::bad_optional_access();
        }
        return *m_text;
    }
    QString value_or(const QString& fallback) const { return m_text ? *m_text : fallback; }

    // Sets an empty text (replacing any) and gives it to be filled in.
    QString& emplace()
    {
        reset();
        m_text = new QString();
        return *m_text;
    }
    void reset() noexcept
    {
        delete m_text;
        m_text = nullptr;
    }
    void swap(OptionalText& other) noexcept { std::swap(m_text, other.m_text); }

    operator std::optional<QString>() const
    {
        return m_text ? std::optional<QString>(*m_text) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b)
    {
        return a.m_text && b.m_text ? *a.m_text == *b.m_text : a.m_text == b.m_text;
    }
    friend bool operator==(const OptionalText& a, const std::optional<QString>& b)
    {
        return a.m_text && b ? *a.m_text == *b : a.has_value() == b.has_value();
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.m_text; }
    // Against a text: equal only when present and equal, as std::optional compares.
    template <typename Text>
    requires(!std::same_as<Text, OptionalText>) &&
        (!std::same_as<Text, std::optional<QString>>)&&requires(const QString& s, const Text& t)
    {
        {
            s == t
            } -> std::convertible_to<bool>;
    }
    friend bool operator==(const OptionalText& a, const Text& b) { return a.m_text && *a.m_text == b; }

private:
    QString* m_text = nullptr;
};

} // namespace quorvel

// One owning pointer: moving its bytes moves the text.
Q_DECLARE_TYPEINFO(quorvel::OptionalText, Q_RELOCATABLE_TYPE);
