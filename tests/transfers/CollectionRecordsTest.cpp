/*
 * Checks the JSON form of shared collections, the size limit on their content and the links that
 * lead to them. The tests call the record and collection functions directly, mostly over tables of
 * cases, and need no service or event loop. Refusals are compared by the sentence a user would
 * read, which a small helper takes from the thrown exception; an empty sentence means that nothing
 * was refused.
 */
#include "transfers/CollectionRecords.h"
#include "runtime/AppError.h"
#include "runtime/UserFacingError.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace quorvel {

namespace {

// The default title is one byte long, which the size cases below count on: it adds exactly 1 to
// the length of the text.
CollectionEntry textEntry(QString text, QString title = QStringLiteral("t"))
{
    return CollectionEntry{
        .id = QStringLiteral("clip:1"), .kind = QStringLiteral("text"), .title = title, .text = text};
}

// Gives an empty text when the step throws nothing, so one comparison covers both the accepted and
// the refused cases.
QString sentenceOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& failure) {
        return errorSentence(failure);
    }
    return {};
}

TEST(CollectionRecordsTest, EntriesRoundTripAndWriteOnlyTheFieldsTheyHave)
{
    struct Case {
        CollectionEntry entry;
        QStringList keys;
    };
    const QList<Case> cases{
        {textEntry(QStringLiteral("hello"), QStringLiteral("hello")), {"id", "kind", "title", "text"}},
        {{.id = QStringLiteral("clip:2"),
          .kind = QStringLiteral("image"),
          .title = QStringLiteral("Image"),
          .image = QStringLiteral("iVBORw0KGgo=")},
         {"id", "kind", "title", "image"}},
        {{.id = QStringLiteral("file:f"),
          .kind = QStringLiteral("file"),
          .title = QStringLiteral("a/b.pdf"),
          .fileId = QStringLiteral("f"),
          .key = QStringLiteral("k+/="),
          .name = QStringLiteral("a/b.pdf")},
         {"fileId", "id", "key", "kind", "name", "title"}},
    };
    for (const Case& c : cases) {
        const QJsonObject json = toJson(c.entry);
        // QJsonObject::keys() returns its keys sorted, so the expected ones are sorted too and the
        // table may list them in another order.
        QStringList keys = c.keys;
        keys.sort();
        EXPECT_EQ(json.keys(), keys) << c.entry.id.toStdString();
        EXPECT_EQ(fromJson<CollectionEntry>(json), c.entry);
    }
    // The round trip goes through the encoded bytes here, so the escaping of slashes, as in
    // "a/b.pdf", has to be undone by the parser.
    const CollectionPayload payload{1, QStringLiteral("Mine"), {cases.at(0).entry, cases.at(2).entry}};
    EXPECT_EQ(fromJson<CollectionPayload>(parseJson(collection::encode(toJson(payload)))), payload);
    // An entry with an id alone is refused: the other fields are not all optional.
    EXPECT_THROW(fromJson<CollectionEntry>(QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}),
                 JsonError);
}

TEST(CollectionRecordsTest, JsonIsCompactWithEscapedSlashes)
{
    EXPECT_EQ(collection::encode({{QStringLiteral("t"), QStringLiteral("a/b")}}),
              QByteArrayLiteral(R"({"t":"a\/b"})"));
    EXPECT_EQ(collection::encodeString(QStringLiteral("ab/c+d=")), QByteArrayLiteral(R"("ab\/c+d=")"));
    // encodeString gives a bare JSON string, while QJsonDocument parses text whose root is an
    // array or object. The brackets make it an array of one element, from which the string is read
    // back.
    EXPECT_EQ(QJsonDocument::fromJson("[" + collection::encodeString(QStringLiteral("x/\"y")) + "]")
                  .array()
                  .at(0)
                  .toString(),
              QStringLiteral("x/\"y"));
}

TEST(CollectionRecordsTest, ContentMayReachFourMebibytesButNotOneByteMore)
{
    const qint64 limit = 4194304;
    struct Case {
        QList<CollectionEntry> items;
        bool fits;
    };
    // Title, key and name count 10 + 44 + 10 = 64 bytes. The id of 5000 characters would push the
    // fitting case far over the limit if it were counted.
    CollectionEntry file{.id = QStringLiteral("file:f"),
                         .kind = QStringLiteral("file"),
                         .title = QString(10, u'n'),
                         .fileId = QString(5000, u'i'), // ids are not counted
                         .key = QString(44, u'k'),
                         .name = QString(10, u'n')};
    // The title counts along with the text: limit - 1 letters and the title "t" make exactly the
    // limit, and one more letter is too many. With "é", (4194304 - 2) / 2 = 2097151 characters
    // take 4194302 bytes, so a title of two letters still fits and one of three does not.
    const QList<Case> cases{
        {{textEntry(QString(limit - 1, u'a'))}, true},
        {{textEntry(QString(limit, u'a'))}, false},
        // Multi-byte characters count as their UTF-8 bytes: 2 bytes each.
        {{textEntry(QString((limit - 2) / 2, QChar(0xe9)), QStringLiteral("tt"))}, true},
        {{textEntry(QString((limit - 2) / 2, QChar(0xe9)), QStringLiteral("ttt"))}, false},
        // Several entries add up; every counted field of a file counts.
        {{textEntry(QString(limit - 1 - 64, u'a')), file}, true},
        {{textEntry(QString(limit - 64, u'a')), file}, false},
    };
    for (const Case& c : cases) {
        const QString sentence = sentenceOf([&] { collection::checkContentSize(c.items); });
        EXPECT_EQ(sentence, c.fits ? QString() : collection::tooLargeSentence());
    }
}

TEST(CollectionRecordsTest, OnlyTokensOfTheUrlSafeAlphabetMakeALink)
{
    const QString key = QStringLiteral("ab+/cd+/ef+/gh+/ij+/kl+/mn+/op+/qr+/st+/uvw=");
    // In the link the key changes to the URL-safe alphabet: "+" becomes "-", "/" becomes "_" and
    // the closing "=" is dropped. Token and key stand after the "#", parted by a dot, and a
    // browser does not send that part of an address to the server.
    EXPECT_EQ(
        collection::link(QStringLiteral("https://quorvel.test"), QStringLiteral("Tok_en-9"), key),
        QUrl(QStringLiteral("https://quorvel.test/collection/#Tok_en-9.ab-_cd-_ef-_gh-_ij-_kl-_mn-_op-_qr-_"
                            "st-_uvw")));
    // A dot inside a token would blur the border between token and key, and "#", "/" or "%" have
    // meanings of their own in a URL. Empty tokens and letters outside ASCII are refused too, and
    // 513 characters are one more than allowed.
    for (const QString& token :
         {QString(), QStringLiteral("a.b"), QStringLiteral("a#b"), QStringLiteral("a/b"),
          QStringLiteral("a b"), QStringLiteral("a%2e"), QStringLiteral("ä"), QString(513, u'a')}) {
        EXPECT_FALSE(collection::isSafeToken(token)) << token.toStdString();
        EXPECT_EQ(sentenceOf([&] { collection::link(QStringLiteral("https://quorvel.test"), token, key); }),
                  collection::invalidLinkSentence());
    }
    EXPECT_TRUE(collection::isSafeToken(QString(512, u'a')));
}

} // namespace

} // namespace quorvel
