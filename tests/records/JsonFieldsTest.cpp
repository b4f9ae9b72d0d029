/*
 * Tests a table of declared fields that turns a JSON object into a record and back.
 * fieldsSampleFields ties keys to the members of FieldsSample, with plain, optional, nested and
 * list members among them; read takes parsed JSON, and the result of write goes to encodeJson.
 * Nested FieldsPart values rely on the toJson overload and the fromJson specialization defined
 * ahead of the table. A failed read is judged by the exact sentence of the JsonError it throws.
 */
#include "records/JsonFields.h"

#include <gtest/gtest.h>

#include <variant>

namespace quorvel {
namespace {

struct FieldsPart {
    QString label;

    bool operator==(const FieldsPart&) const = default;
};

// The order of the members matters, because the tests fill name, count, ratio and note by
// position. An optional list such as more can tell absent from empty; tags, a plain list, is just
// empty when its key is absent or null.
struct FieldsSample {
    QString name;
    qint64 count = 0;
    double ratio = 0;
    std::optional<QString> note;
    std::optional<FieldsPart> part;     // checked as an object under its own key
    std::optional<FieldsPart> loose;    // read as the part itself
    QList<FieldsPart> parts;            // required
    QList<QString> tags;                // left out while empty
    std::optional<QList<QString>> more; // optional list

    // ratio is compared exactly, so the samples use values such as 0.5 and 0.25 that a double
    // holds without rounding.
    bool operator==(const FieldsSample&) const = default;
};

// Beside its type, where the codecs find it.
QJsonObject toJson(const FieldsPart& part)
{
    return {{QStringLiteral("label"), part.label}};
}

} // namespace

// Stands in quorvel itself, between two unnamed namespaces, because a specialization may not be
// declared in a namespace nested inside the template's own. It must also come before the first use
// that would instantiate the template for FieldsPart.
template <> FieldsPart fromJson<FieldsPart>(const QJsonValue& value)
{
    // An error thrown here reaches the caller of the outer read unchanged, so an empty object
    // under "part" is reported as a missing "label".
    return FieldsPart{JsonObjectReader(value).requiredString(QStringLiteral("label"))};
}

namespace {

// Declared out of sorted order on purpose: the written keys come out sorted all the same.
constexpr auto fieldsSampleFields = jsonFields<FieldsSample>(
    jsonField(u"name", &FieldsSample::name), jsonField(u"count", &FieldsSample::count),
    jsonField(u"ratio", &FieldsSample::ratio), jsonField(u"note", &FieldsSample::note),
    jsonField(u"part", &FieldsSample::part),
    jsonFieldAs<JsonBareRecordCodec<FieldsPart>>(u"loose", &FieldsSample::loose),
    jsonField(u"parts", &FieldsSample::parts), jsonListOmittedWhenEmpty(u"tags", &FieldsSample::tags),
    jsonField(u"more", &FieldsSample::more));

// Expected both for an absent key and for one that is null.
QString missing(const char* key)
{
    return QStringLiteral("The data is missing a required value (\"%1\").").arg(QLatin1String(key));
}

QString wrongType(const char* key)
{
    return QStringLiteral("The data has a value of the wrong type (\"%1\").").arg(QLatin1String(key));
}

// Names no key, unlike the two sentences above, so the error does not tell which nested value
// caused it.
const QString notAnObject = QStringLiteral("The data is not in the expected format.");

TEST(JsonFields, ReadsEachMemberByItsDeclaration)
{
    const QByteArray whole = R"({"name":"n","count":3,"ratio":0.5,"parts":[]})";
    struct Case {
        const char* what;
        QByteArray json;
        std::variant<FieldsSample, QString> expected; // the record read, or the error's sentence
    };
    const FieldsSample plain{QStringLiteral("n"), 3, 0.5};
    FieldsSample full = plain;
    full.note = QStringLiteral("x");
    full.part = FieldsPart{QStringLiteral("p")};
    full.loose = FieldsPart{QStringLiteral("l")};
    full.parts = {FieldsPart{QStringLiteral("a")}, FieldsPart{QStringLiteral("b")}};
    full.tags = {QStringLiteral("t")};
    // Set but empty: "more":[] must read as a list that is present.
    full.more = QList<QString>{};
    // part and loose hold the same type but fail differently: text under "part" is a wrong type
    // for that key, under "loose" merely not the expected format. Lists differ in the same way, a
    // bad element of parts giving the general sentence and one of tags naming the key. Among
    // several problems the first declared field wins, so name is reported before the text in
    // count.
    const Case cases[] = {
        {"only the required members", whole, plain},
        {"every member",
         R"({"name":"n","count":3,"ratio":0.5,"note":"x","part":{"label":"p"},"loose":{"label":"l"},
             "parts":[{"label":"a"},{"label":"b"}],"tags":["t"],"more":[]})",
         full},
        {"null optional members read as absent",
         R"({"name":"n","count":3,"ratio":0.5,"parts":[],"note":null,"part":null,"loose":null,"tags":null,
             "more":null})",
         plain},
        {"unknown members are ignored", R"({"name":"n","count":3,"ratio":0.5,"parts":[],"extra":{"a":1}})",
         plain},
        {"a whole number reads as a double", R"({"name":"n","count":3,"ratio":1,"parts":[]})",
         FieldsSample{QStringLiteral("n"), 3, 1.0}},
        {"required member missing", R"({"count":3,"ratio":0.5,"parts":[]})", missing("name")},
        {"required member null", R"({"name":null,"count":3,"ratio":0.5,"parts":[]})", missing("name")},
        {"the first declared problem names the error", R"({"count":"3","ratio":0.5})", missing("name")},
        {"a fraction is not a whole number", R"({"name":"n","count":3.5,"ratio":0.5,"parts":[]})",
         wrongType("count")},
        {"an optional member of the wrong type", R"({"name":"n","count":3,"ratio":0.5,"parts":[],"note":1})",
         wrongType("note")},
        {"a nested record that is not an object",
         R"({"name":"n","count":3,"ratio":0.5,"parts":[],"part":"p"})", wrongType("part")},
        {"a bare nested record that is not an object",
         R"({"name":"n","count":3,"ratio":0.5,"parts":[],"loose":"l"})", notAnObject},
        {"a nested record's own error", R"({"name":"n","count":3,"ratio":0.5,"parts":[],"part":{}})",
         missing("label")},
        {"a list element that is not a record",
         R"({"name":"n","count":3,"ratio":0.5,"parts":[{"label":"a"},1]})", notAnObject},
        {"a list that is not an array", R"({"name":"n","count":3,"ratio":0.5,"parts":{}})",
         wrongType("parts")},
        {"a text list element that is not text",
         R"({"name":"n","count":3,"ratio":0.5,"parts":[],"tags":["a",1]})", wrongType("tags")},
        {"an optional text list element that is null",
         R"({"name":"n","count":3,"ratio":0.5,"parts":[],"more":[null]})", wrongType("more")},
        {"not an object", "[1]", notAnObject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonValue value = parseJson(c.json);
        if (const auto* expected = std::get_if<FieldsSample>(&c.expected)) {
            EXPECT_EQ(fieldsSampleFields.read(value), *expected);
            continue;
        }
        try {
            (void)fieldsSampleFields.read(value);
            // Records the failure and goes on; FAIL would leave the function and skip the
            // remaining cases.
            ADD_FAILURE() << "read";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.sentence(), std::get<QString>(c.expected));
        }
    }
}

TEST(JsonFields, WritesSetMembersOnlyWithTheirOwnNumberForms)
{
    struct Case {
        const char* what;
        FieldsSample sample;
        QByteArray json;
    };
    // The count is 2^53 + 1, which a double cannot hold, so a detour through double would change
    // it. The ratio 2.0 is written as 2 and must still read back as a double.
    FieldsSample full{QStringLiteral("n"), 9007199254740993LL, 2.0, QStringLiteral("x")};
    full.part = FieldsPart{QStringLiteral("p")};
    full.loose = FieldsPart{QStringLiteral("l")};
    full.parts = {FieldsPart{QStringLiteral("a")}};
    full.tags = {QStringLiteral("t")};
    full.more = QList<QString>{};
    // An empty parts is written as [] because the field is required, while empty tags vanish. more
    // is optional but set, so its empty list is written.
    const Case cases[] = {
        {"unset and empty members are left out", FieldsSample{QStringLiteral("n"), 3, 0.25},
         R"({"count":3,"name":"n","parts":[],"ratio":0.25})"},
        {"every member, keys in sorted order", full,
         R"({"count":9007199254740993,"loose":{"label":"l"},"more":[],"name":"n","note":"x",)"
         R"("part":{"label":"p"},"parts":[{"label":"a"}],"ratio":2,"tags":["t"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeJson(fieldsSampleFields.write(c.sample)), c.json);
        // Reads the expected text back, so leaving a member out must lose nothing that the
        // comparison can see.
        EXPECT_EQ(fieldsSampleFields.read(parseJson(c.json)), c.sample);
    }
}

} // namespace
} // namespace quorvel
