#pragma once

#include "records/Json.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>
#include <optional>
#include <tuple>
#include <type_traits>

namespace quorvel {

// How a member is written and read, beside its key and its encoding:
// - required: always written; reading fails with JsonError::missing when the key is missing or null.
// - optional: a std::optional member, written only when it holds a value (never as null); a missing or null
//   key reads as nothing.
// - omittedWhenEmpty: a list written only when it is not empty; a missing or null key reads as empty.
enum class JsonPresence { required, optional, omittedWhenEmpty };

template <typename T> struct IsStdOptional : std::false_type {
};
template <typename T> struct IsStdOptional<std::optional<T>> : std::true_type {
};

// One member of a record: its key, the member and its encoding (a JsonCodec of the member's value type, or
// one of the record's own).
template <typename Record, typename Member, typename Codec, JsonPresence presence> struct JsonField {
    QStringView key;
    Member Record::*member;

    void write(QJsonObject& object, const Record& record) const
    {
        const Member& value = record.*member;
        if constexpr (presence == JsonPresence::optional) {
            if (value) {
                object.insert(key, Codec::toValue(*value));
            }
        } else if constexpr (presence == JsonPresence::omittedWhenEmpty) {
            if (!value.isEmpty()) {
                object.insert(key, Codec::toValue(value));
            }
        } else {
            object.insert(key, Codec::toValue(value));
        }
    }

    void read(const JsonObjectReader& json, Record& record) const
    {
        if constexpr (presence == JsonPresence::required) {
            record.*member = Codec::fromValue(key, json.requiredMember(key));
        } else if (const auto value = json.member(key)) {
            record.*member = Codec::fromValue(key, *value);
        } else {
            record.*member = Member();
        }
    }
};

// A member encoded by the codec its value type has. A std::optional member is optional, any other required.
template <typename Record, typename Member> constexpr auto jsonField(QStringView key, Member Record::*member)
{
    if constexpr (IsStdOptional<Member>::value) {
        return JsonField<Record, Member, JsonCodec<typename Member::value_type>, JsonPresence::optional>{
            key, member};
    } else {
        return JsonField<Record, Member, JsonCodec<Member>, JsonPresence::required>{key, member};
    }
}

// A member encoded by a codec of the record's own (same shape as JsonCodec), optional as above.
template <typename Codec, typename Record, typename Member>
constexpr auto jsonFieldAs(QStringView key, Member Record::*member)
{
    constexpr JsonPresence presence =
        IsStdOptional<Member>::value ? JsonPresence::optional : JsonPresence::required;
    return JsonField<Record, Member, Codec, presence>{key, member};
}

// A list member that is left out while empty.
template <typename Record, typename Member>
constexpr auto jsonListOmittedWhenEmpty(QStringView key, Member Record::*member)
{
    return JsonField<Record, Member, JsonCodec<Member>, JsonPresence::omittedWhenEmpty>{key, member};
}

// A nested record read as the member's value itself, without first checking that it is an object: a value
// of another kind fails with the record's own "not in the expected format" instead of naming the member.
template <typename T> struct JsonBareRecordCodec {
    static QJsonValue toValue(const T& record) { return toJson(record); }
    static T fromValue(QStringView, const QJsonValue& value) { return fromJson<T>(value); }
};

// The JSON form of one record, declared once as its list of fields and used both ways. Fields are read in
// the order given, so when several are wrong the first of them names the error; keys are written in sorted
// order whatever the order here (QJsonObject keeps its keys sorted). Members of other names are ignored.
template <typename Record, typename... Fields> class JsonFields {
public:
    constexpr explicit JsonFields(Fields... fields) : m_fields(fields...) {}

    QJsonObject write(const Record& record) const
    {
        QJsonObject object;
        std::apply([&](const auto&... field) { (field.write(object, record), ...); }, m_fields);
        return object;
    }

    // Throws JsonError.
    Record read(const QJsonValue& value) const
    {
        const JsonObjectReader json(value);
        Record record;
        std::apply([&](const auto&... field) { (field.read(json, record), ...); }, m_fields);
        return record;
    }

private:
    std::tuple<Fields...> m_fields;
};

template <typename Record, typename... Fields>
constexpr JsonFields<Record, Fields...> jsonFields(Fields... fields)
{
    return JsonFields<Record, Fields...>(fields...);
}

} // namespace quorvel
