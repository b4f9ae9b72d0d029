#include "records/Pairing.h"

#include "platform/Base64.h"
#include "runtime/AppError.h"
#include "support/ThrownSentence.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const QString relaySentence = QStringLiteral("Use an HTTPS relay URL and a valid pairing code.");
const QString keySentence =
    QStringLiteral("Use a Supabase publishable key, never a secret or service-role key.");

QString key32(char fill = 'k')
{
    return encodeBase64(QByteArray(32, fill));
}

Pairing validPairing(std::optional<QString> apiKey = std::nullopt)
{
    return Pairing{QStringLiteral("https://relay.example.com"), key32('t'), key32('k'), std::move(apiKey)};
}

// Unpadded base64url, as a token's parts are written.
QString urlPart(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString token(const QByteArray& payload, const QString& prefix = {})
{
    return prefix + urlPart(R"({"alg":"HS256"})") + u'.' + urlPart(payload) + QStringLiteral(".sig");
}

} // namespace

TEST(Pairing, ValidatesTheRelayEndpoint)
{
    struct Case {
        const char* endpoint;
        bool valid;
    };
    const Case cases[] = {
        {"https://relay.example.com", true},
        {"https://relay.example.com/", true},
        {"https://relay.example.com:8443/base/path", true},
        {"https://[::1]:8443", true},
        {"http://relay.example.com", false},
        {"HTTPS://relay.example.com", false},
        {"Https://relay.example.com", false},
        {"https://user@relay.example.com", false},
        {"https://user:secret@relay.example.com", false},
        {"https://@relay.example.com", false},
        {"https://relay.example.com?room=1", false},
        {"https://relay.example.com/?", false},
        {"https://relay.example.com#top", false},
        {"https://relay.example.com#", false},
        {"https://", false},
        {"https:///path", false},
        {"https:relay.example.com", false},
        {"relay.example.com", false},
        {"", false},
        {"https://relay example.com", false},
        {" https://relay.example.com", false},
        {"https://relay.example.com\n", false},
        {"https://relay.example.com:port", false},
        {"https://relay.example.com/%zz", false},
    };
    for (const Case& c : cases) {
        Pairing pairing = validPairing();
        pairing.endpoint = QString::fromUtf8(c.endpoint);
        EXPECT_EQ(thrownSentence([&] { pairing.validate(); }), c.valid ? QString() : relaySentence)
            << c.endpoint;
    }
}

TEST(Pairing, ValidatesTokenAndKeyAsStrictBase64Of32Bytes)
{
    const QString bad[] = {
        encodeBase64(QByteArray(31, 'x')),
        encodeBase64(QByteArray(33, 'x')),
        key32() + u'\n',
        u' ' + key32(),
        key32().chopped(1), // padding missing
        urlPart(QByteArray(32, '\xff')),
        QString(),
    };
    for (const QString& value : bad) {
        Pairing withToken = validPairing();
        withToken.token = value;
        EXPECT_EQ(thrownSentence([&] { withToken.validate(); }), relaySentence);
        Pairing withKey = validPairing();
        withKey.key = value;
        EXPECT_EQ(thrownSentence([&] { withKey.validate(); }), relaySentence);
    }
    // The relay rules come first: a bad endpoint with a bad api key reports the relay.
    Pairing both = validPairing(QStringLiteral("secret"));
    both.endpoint = QStringLiteral("http://relay.example.com");
    EXPECT_EQ(thrownSentence([&] { both.validate(); }), relaySentence);
}

TEST(Pairing, JudgesTheApiKey)
{
    const QString prefix = supabasePublishableKeyPrefix;
    struct Case {
        QString apiKey;
        bool accepted;
    };
    const Case cases[] = {
        {QString(), false},
        {prefix + QStringLiteral("abc123"), true},
        {QStringLiteral("sb_secret_abc123"), false},
        {QStringLiteral("SB_PUBLISHABLE_abc"), false},
        {token(R"({"role":"anon"})"), true},
        {token(R"({"role":"anon","iss":"supabase","ref":"abcdefgh"})"), true}, // payload needing padding
        {token(R"({"role":"service_role"})"), false},
        {token(R"({"role":"service_role"})", prefix), false},
        {token(R"({"iss":"x"})", prefix), false},
        {token(R"({"role":1})", prefix), false},
        {token(R"({"role":"ANON"})"), false},
        {token("not json"), false},
        {token("not json", prefix), true},
        {token(R"(["anon"])"), false},
        {token(R"(["anon"])", prefix), true},
        {token("5", prefix), true},
        {QStringLiteral("a.!!!.c"), false},
        {prefix + QStringLiteral("a.!!!.c"), true},
        {prefix + QStringLiteral("a.b.c.d"), true},
        {QStringLiteral("a.b.c.d"), false},
        {QStringLiteral("..") + token(R"({"role":"anon"})").replace(u'.', QStringLiteral("..")), true},
    };
    for (const Case& c : cases) {
        const Pairing pairing = validPairing(c.apiKey);
        EXPECT_EQ(thrownSentence([&] { pairing.validate(); }), c.accepted ? QString() : keySentence)
            << c.apiKey.toStdString();
    }
}

TEST(Pairing, HostedServiceDecidesDelayAndForm)
{
    const Pairing selfHosted = validPairing();
    EXPECT_FALSE(selfHosted.usesSupabase());
    EXPECT_EQ(selfHosted.foregroundDelay(), 2u);
    const Pairing empty = validPairing(QString());
    EXPECT_TRUE(empty.usesSupabase());
    EXPECT_EQ(empty.foregroundDelay(), 15u);
}

TEST(Pairing, CodeRoundTripsAndIgnoresSurroundingWhiteSpace)
{
    for (const Pairing& pairing :
         {validPairing(), validPairing(supabasePublishableKeyPrefix + QStringLiteral("x"))}) {
        const QString code = pairing.code();
        EXPECT_TRUE(decodeBase64Strict(code).has_value());
        for (const QString& text : {code, QStringLiteral(" \t\n") + code + QStringLiteral("\r\n "),
                                    QString(u'\u2003') + code + QChar(u'\u2028')}) {
            const Pairing read = Pairing::decode(text);
            EXPECT_EQ(read.endpoint, pairing.endpoint);
            EXPECT_EQ(read.token, pairing.token);
            EXPECT_EQ(read.key, pairing.key);
            EXPECT_EQ(read.apiKey, pairing.apiKey);
        }
    }
    EXPECT_FALSE(toJson(validPairing()).contains(QStringLiteral("apiKey")));
}

TEST(Pairing, DecodeReportsEachFailureInItsOwnWay)
{
    const QString code = validPairing().code();
    const QString invalidCode = QStringLiteral("Invalid pairing code");
    for (const QString& text :
         {code.left(8) + u'\n' + code.mid(8), code.chopped(1), QStringLiteral("not a code")}) {
        EXPECT_EQ(thrownSentence([&] { Pairing::decode(text); }), invalidCode);
    }
    // Base64 that is not a pairing: the JSON reader's error, which never repeats the data.
    const QByteArray notPairings[] = {
        "", // the empty text is valid base64 of no bytes
        "[]",
        "plain text",
        R"({"endpoint":"https://relay.example.com","token":"secret-token"})",
        R"({"endpoint":"https://relay.example.com","token":"t","key":5})",
    };
    for (const QByteArray& json : notPairings) {
        try {
            Pairing::decode(encodeBase64(json));
            ADD_FAILURE() << json.constData();
        } catch (const JsonError& error) {
            EXPECT_FALSE(error.sentence().contains(QStringLiteral("secret")))
                << error.sentence().toStdString();
        }
    }
    // A readable pairing that is not usable: validation's error.
    Pairing plainHttp = validPairing();
    plainHttp.endpoint = QStringLiteral("http://relay.example.com");
    Pairing markedEndpoint = validPairing(); // a scheme is compared as written, U+FEFF and all
    markedEndpoint.endpoint = QChar(0xFEFF) + markedEndpoint.endpoint;
    for (const Pairing& unusable : {plainHttp, markedEndpoint}) {
        EXPECT_EQ(thrownSentence([&] { Pairing::decode(unusable.code()); }), relaySentence);
    }
    EXPECT_EQ(thrownSentence([&] { Pairing::decode(validPairing(QStringLiteral("sb_secret_x")).code()); }),
              keySentence);
    // Null reads as absent, unknown members are ignored.
    const QByteArray nullKey = encodeJson(QJsonObject{{"endpoint", "https://relay.example.com"},
                                                      {"token", key32()},
                                                      {"key", key32()},
                                                      {"apiKey", QJsonValue::Null},
                                                      {"other", 1}});
    EXPECT_FALSE(Pairing::decode(encodeBase64(nullKey)).apiKey.has_value());
}
