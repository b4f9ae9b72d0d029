/*
 * Pins down what each quick action yields for an item, where an empty optional means that the
 * action does not apply. The helpers make a text item or an image item, and text() is then called
 * on it through the different actions. The raw value of an action is also its title, so rewording
 * a title changes what fromRawValue() accepts. Link cleaning has a table of its own, because it
 * must drop some parameters and leave the rest of the link as written.
 */
#include "records/ClipQuickAction.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

Clip textItem(const QString& text)
{
    return Clip::make(text, QStringLiteral("Editor"));
}

// The item has ordinary text besides its image, so when a text action refuses it, the image is the
// reason and not a lack of text.
Clip imageItem(std::optional<QString> indexedText)
{
    Clip clip = Clip::make(QStringLiteral("Screenshot text"), QStringLiteral("Screenshot"));
    clip.image() = QStringLiteral("aW1n");
    clip.indexedText() = std::move(indexedText);
    return clip;
}

} // namespace

TEST(ClipQuickAction, CasesRawValuesAndLookup)
{
    const QList<ClipQuickAction> all = ClipQuickAction::allCases();
    // The order is part of the check: titles are matched to allCases() by position.
    const QStringList titles{"Copy as plain text", "Copy clean link", "Copy UPPERCASE", "Copy lowercase",
                             "Copy screenshot text"};
    ASSERT_EQ(all.size(), titles.size());
    EXPECT_EQ(all[0], ClipQuickAction::plain);
    EXPECT_EQ(all[4], ClipQuickAction::screenshotText);
    for (qsizetype i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), titles[i]);
        EXPECT_EQ(all[i].title(), titles[i]);
        EXPECT_EQ(ClipQuickAction::fromRawValue(titles[i]), all[i]);
    }
    // Lookup is exact: a different case, a trailing space or the enumerator's name instead of its
    // title finds nothing.
    for (const char* other : {"", "copy as plain text", "Copy as plain text ", "plain"}) {
        EXPECT_FALSE(ClipQuickAction::fromRawValue(QString::fromUtf8(other)).has_value()) << other;
    }
    EXPECT_EQ(QSet<ClipQuickAction>(all.begin(), all.end()).size(), 5);
}

TEST(ClipQuickAction, AppliesOnlyToTheRightItems)
{
    // The sample needs full Unicode case mapping: ß grows into SS, and the title-case letter ǅ has
    // both a separate capital and a separate small form.
    const Clip text = textItem(QString::fromUtf8("Straße ǅ ΟΔΥΣΣΕΥΣ https://x"));
    EXPECT_EQ(ClipQuickAction(ClipQuickAction::plain).text(text), text.text);
    EXPECT_EQ(ClipQuickAction(ClipQuickAction::uppercase).text(text),
              QString::fromUtf8("STRASSE Ǆ ΟΔΥΣΣΕΥΣ HTTPS://X"));
    // A capital sigma that ends a word takes the final form.
    EXPECT_EQ(ClipQuickAction(ClipQuickAction::lowercase).text(text),
              QString::fromUtf8("straße ǆ οδυσσευς https://x"));
    EXPECT_FALSE(ClipQuickAction(ClipQuickAction::screenshotText).text(text));

    // Empty text yields nothing for any action, not an empty string to copy.
    const Clip empty = textItem(QString());
    for (auto action : ClipQuickAction::allCases()) {
        EXPECT_FALSE(action.text(empty)) << action.rawValue().toStdString();
    }

    const Clip image = imageItem(QStringLiteral("line 1\nline 2"));
    for (auto action : {ClipQuickAction::plain, ClipQuickAction::cleanLink, ClipQuickAction::uppercase,
                        ClipQuickAction::lowercase}) {
        EXPECT_FALSE(ClipQuickAction(action).text(image)) << ClipQuickAction(action).rawValue().toStdString();
    }
    EXPECT_EQ(ClipQuickAction(ClipQuickAction::screenshotText).text(image), QStringLiteral("line 1\nline 2"));
    // Indexed text that is absent and indexed text that is present but empty are treated alike.
    EXPECT_FALSE(ClipQuickAction(ClipQuickAction::screenshotText).text(imageItem(std::nullopt)));
    EXPECT_FALSE(ClipQuickAction(ClipQuickAction::screenshotText).text(imageItem(QString())));
}

TEST(ClipQuickAction, CleanLinkDropsTrackingParameters)
{
    struct Case {
        const char* text;
        std::optional<QString> cleaned;
    };
    // Names are compared without regard to case and after percent-decoding, so %75tm_source counts
    // as utm_source; "utm" without the underscore stays. Parameters that are kept are not
    // re-encoded, and empty ones survive: "a=1&&b=2&utm_x=3" loses only its last part and becomes
    // "a=1&&b=2". If nothing is left of the query, its question mark goes too. Surrounding white
    // space is trimmed, and anything but an http or https link with a host gives no result.
    const Case cases[] = {
        {"https://example.com/a?utm_source=news&id=7#part", "https://example.com/a?id=7#part"},
        {"https://example.com/?UTM_Medium=x&FBCLID=y&gclid=z&dclid&msclkid=1&mc_cid=2&mc_eid=3&igshid=4",
         "https://example.com/"},
        {"https://example.com/?%75tm_source=x&q=%20a+b", "https://example.com/?q=%20a+b"},
        {"https://example.com/?xutm_source=1&utm=2", "https://example.com/?xutm_source=1&utm=2"},
        {"https://example.com/?a=1&&b=2&utm_x=3", "https://example.com/?a=1&&b=2"},
        {"https://example.com/?a=1&utm_x=3&", "https://example.com/?a=1&"},
        {"https://example.com/?", "https://example.com/"},
        {"https://example.com/?utm_a=1#frag", "https://example.com/#frag"},
        {"https://example.com/?%FF=1&utm_a=2", "https://example.com/?%FF=1"},
        {"  https://example.com/path \n", "https://example.com/path"},
        {"HTTP://Example.com:8080/p?fbclid=1", "HTTP://Example.com:8080/p"},
        {"http://user@example.com/?utm_a=1", "http://user@example.com/"},
        {"https://example.com", "https://example.com"},
        {"ftp://example.com/file", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"example.com/?utm_source=x", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        {"https://", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipQuickAction(ClipQuickAction::cleanLink).text(textItem(QString::fromUtf8(c.text))),
                  c.cleaned)
            << c.text;
    }
}
