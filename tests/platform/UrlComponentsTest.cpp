/*
 * Tests splitting an absolute URI into its components, joining them again, and percent-decoding.
 * Parsing keeps the text exactly as written, without changing case or decoding, so toString on an
 * unedited result must give back the input. That only works because an absent component (nullopt)
 * and an empty one are different values. Edited components are checked when they are joined: a
 * combination that could not be read back as the same parts gives nullopt instead of a text.
 */
#include "platform/UrlComponents.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Quotes a part that is there, so that a failure message tells an empty one ("") from one that is
// absent.
std::string show(const std::optional<QString>& part)
{
    return part ? '"' + part->toStdString() + '"' : std::string("(absent)");
}

} // namespace

TEST(UrlComponents, SplitsEveryComponentAsWritten)
{
    // scheme and path are plain strings because a parsed URI has both, though the path may be
    // empty. The optional fields are nullopt when their delimiter is not in the text.
    struct Case {
        const char* text;
        const char* scheme;
        std::optional<QString> user, password, host, port;
        const char* path;
        std::optional<QString> query, fragment;
    };
    const std::nullopt_t none = std::nullopt;
    const Case cases[] = {
        {"https://example.com", "https", none, none, "example.com", none, "", none, none},
        {"HTTPS://Example.COM/A%2fB?x=1&y#Frag", "HTTPS", none, none, "Example.COM", none, "/A%2fB", "x=1&y",
         "Frag"},
        {"https://u:p@h:8443/p/", "https", "u", "p", "h", "8443", "/p/", none, none},
        {"https://u@h", "https", "u", none, "h", none, "", none, none},
        {"https://:@h", "https", "", "", "h", none, "", none, none},
        {"https://h:/x", "https", none, none, "h", "", "/x", none, none},
        {"https://h?", "https", none, none, "h", none, "", "", none},
        {"https://h#", "https", none, none, "h", none, "", none, ""},
        {"https://h/?a?b/c:@#f/?:@", "https", none, none, "h", none, "/", "a?b/c:@", "f/?:@"},
        {"http://[::1]:80/", "http", none, none, "[::1]", "80", "/", none, none},
        {"http://[2001:db8::192.0.2.1]", "http", none, none, "[2001:db8::192.0.2.1]", none, "", none, none},
        {"http://[v7.fe:80]", "http", none, none, "[v7.fe:80]", none, "", none, none},
        {"http://192.168.0.1", "http", none, none, "192.168.0.1", none, "", none, none},
        {"mailto:someone@example.com", "mailto", none, none, none, none, "someone@example.com", none, none},
        {"file:///etc/hosts", "file", none, none, "", none, "/etc/hosts", none, none},
        {"urn:isbn:0451450523", "urn", none, none, none, none, "isbn:0451450523", none, none},
        {"s+v-1.x:", "s+v-1.x", none, none, none, none, "", none, none},
    };
    for (const Case& c : cases) {
        const auto url = UrlComponents::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(url.has_value()) << c.text;
        EXPECT_EQ(url->scheme, QLatin1String(c.scheme)) << c.text;
        EXPECT_EQ(url->user, c.user) << c.text << " user " << show(url->user);
        EXPECT_EQ(url->password, c.password) << c.text << " password " << show(url->password);
        EXPECT_EQ(url->host, c.host) << c.text << " host " << show(url->host);
        EXPECT_EQ(url->port, c.port) << c.text << " port " << show(url->port);
        EXPECT_EQ(url->path, QLatin1String(c.path)) << c.text;
        EXPECT_EQ(url->query, c.query) << c.text << " query " << show(url->query);
        EXPECT_EQ(url->fragment, c.fragment) << c.text << " fragment " << show(url->fragment);
        EXPECT_EQ(url->toString(), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(UrlComponents, RefusesTextThatIsNotAnAbsoluteUri)
{
    // Among the reasons for refusal are a missing or malformed scheme, white space, a "%" without
    // two hex digits, letters outside ASCII, http or https without a host, a port that is not a
    // number, and a bracketed address with too many groups or two "::".
    const char* bad[] = {
        "",
        "example.com",
        "//example.com/path",
        "/relative",
        "1http://example.com",
        "ht tp://example.com",
        ":nothing",
        "https://exa mple.com",
        " https://example.com",
        "https://example.com/\n",
        "https://example.com/a b",
        "https://example.com/%",
        "https://example.com/%4",
        "https://example.com/%zz",
        "https://example.com?a=%g1",
        "https://example.com#a#b",
        "https://example.com/<tag>",
        "https://example.com/\"quoted\"",
        "https://example.com/{x}",
        "https://exämple.com",
        "https://example.com/ä",
        "https://",
        "http://:80",
        "http://user@",
        "https:example.com",
        "https:///path",
        "https://example.com:8o",
        "https://a@b@example.com",
        "http://[::1",
        "http://[::g]",
        "http://[1:2:3:4:5:6:7:8:9]",
        "http://[1::2::3]",
        "http://[]",
        "http://[v.x]",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(UrlComponents::parse(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST(UrlComponents, RebuildsEditedComponentsOrRefusesImpossibleOnes)
{
    auto url = UrlComponents::parse(QStringLiteral("https://example.com/a?utm_source=x#top"));
    ASSERT_TRUE(url);
    // Resetting the query takes its "?" away too, while the fragment keeps its "#".
    url->query.reset();
    EXPECT_EQ(url->toString(), QStringLiteral("https://example.com/a#top"));
    url->path = QStringLiteral("relative");
    EXPECT_FALSE(url->toString().has_value());

    UrlComponents noHost{QStringLiteral("x"), {}, {}, {}, {}, QStringLiteral("//a"), {}, {}};
    EXPECT_FALSE(noHost.toString().has_value());
    noHost.path = QStringLiteral("/a");
    EXPECT_EQ(noHost.toString(), QStringLiteral("x:/a"));
    // A user is written in front of a host, so without one there is no place for it.
    noHost.user = QStringLiteral("u");
    EXPECT_FALSE(noHost.toString().has_value());
}

TEST(UrlComponents, PercentDecodesUtf8Only)
{
    // The escapes are joined to bytes first and then read as UTF-8, so "%C3%A9" is one letter,
    // while "%C3" alone is an unfinished sequence and gives nullopt. An empty input is valid and
    // gives an empty text.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"utm%5Fsource", QStringLiteral("utm_source")},
        {"%C3%A9t%c3%a9", QString::fromUtf8("été")},
        {"plain", QStringLiteral("plain")},
        {"", QString()},
        {"%F0%9F%98%80x", QString::fromUtf8("\U0001F600x")},
        {"%EF%BB%BFx", QChar(0xFEFF) + QStringLiteral("x")}, // a character, not a byte-order mark
        {"%FF", std::nullopt},
        {"%C3", std::nullopt},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(UrlComponents::percentDecoded(QString::fromUtf8(text)), expected) << text;
    }
}
