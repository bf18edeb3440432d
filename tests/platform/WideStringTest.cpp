#include "platform/WideString.h"

#include <gtest/gtest.h>

TEST(WideString, RoundTripsEveryPlane) {
    std::string text = "Vardeo1: \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8";
    std::u16string wide = Utf8ToWide(text);
    EXPECT_EQ(wide, u"Vardeo1: été € \U0001F5A8");
    EXPECT_EQ(WideToUtf8(wide), text);
}

TEST(WideString, MalformedInputBecomesReplacementCharacter) {
    struct Case {
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},               // stray byte
        {"\xC3", u"\uFFFD"},         // truncated sequence
        {"\xC0\xAF", u"\uFFFD"},     // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD"}, // encoded surrogate
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(WideToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(WideString, BoundedFormsCutAtCharacterBoundaries) {
    WCHAR wide[4];
    // "a" + U+1F5A8 (two units) + "b": with room for 3 units the pair fits, "b" does not.
    EXPECT_EQ(Utf8ToWideBuf("a\xF0\x9F\x96\xA8"
                            "b",
                            wide, 4),
              3u);
    EXPECT_EQ(wide[3], 0);
    EXPECT_EQ(Utf8ToWideBuf("a\xF0\x9F\x96\xA8"
                            "b",
                            wide, 3),
              1u); // the pair is not split
    EXPECT_EQ(wide[1], 0);

    char narrow[4];
    EXPECT_EQ(WideToUtf8Buf(u"\u00e9\u00e9", narrow, 4), 2u); // second é needs 2 more bytes
    EXPECT_STREQ(narrow, "\xC3\xA9");
    EXPECT_EQ(WideToUtf8Buf(nullptr, narrow, 4), 0u);
    EXPECT_STREQ(narrow, "");
    EXPECT_EQ(WideLength(u"Vardeo"), 6u);
    EXPECT_EQ(WideLength(nullptr), 0u);
}
