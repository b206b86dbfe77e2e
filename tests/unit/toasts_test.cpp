#include "shared/toasts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmont {
namespace {

TEST(XmlEscape, EntitiesAndControlCharacters)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "plain", "plain" },
        { "a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos;" },
        // "&" first, so an entity written by the page stays visible as text.
        { "&amp;", "&amp;amp;" },
        { "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;" },
        { "line\nbreak", "line\nbreak" },
        { std::string("nul\0tab\tcr\rvt\x0b", 14), "nultabcrvt" },
        { "del\x7f c1\xc2\x85\xc2\x9f end", "del c1 end" },
        { "nbsp\xc2\xa0 stays", "nbsp\xc2\xa0 stays" },
        { "caf\xc3\xa9 \xf0\x9f\x93\x9e", "caf\xc3\xa9 \xf0\x9f\x93\x9e" },
        // A byte that is not UTF-8 would make the whole document unreadable.
        { "bad\xff", "bad\xef\xbf\xbd" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(shared::xml_escape(c.input), c.expected);
    }
}

TEST(ToastTag, ShortTagsStayLongOnesGetAHash)
{
    std::string const sixty(60, 'a');
    EXPECT_EQ(shared::toast_tag(sixty), sixty);
    EXPECT_EQ(shared::toast_tag("call-42"), "call-42");

    std::string const sixty_one(61, 'a');
    auto const tagged = shared::toast_tag(sixty_one);
    EXPECT_EQ(tagged.size(), 58u);
    EXPECT_EQ(tagged.substr(0, 50), std::string(50, 'a'));

    // Characters, not bytes: 60 two-byte characters are still a short tag.
    std::string accented;
    for (int i = 0; i < 60; ++i)
        accented += "\xc3\xa9";
    EXPECT_EQ(shared::toast_tag(accented), accented);
    auto const long_accented = shared::toast_tag(accented + "x");
    EXPECT_EQ(long_accented.substr(0, 100), accented.substr(0, 100));
    EXPECT_EQ(long_accented.size(), 108u);

    // hash = hash * 31 + byte over the bytes, modulo 2^32, as 8 lower-case hex digits.
    std::uint32_t hash = 0;
    for (char c : sixty_one)
        hash = hash * 31u + static_cast<unsigned char>(c);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    EXPECT_EQ(tagged.substr(50), hex);
}

TEST(ToastTag, LongTagsThatShareTheirFirstFiftyCharactersStayApart)
{
    std::string const prefix(55, 'p');
    auto const one = shared::toast_tag(prefix + "-one-tail");
    auto const two = shared::toast_tag(prefix + "-two-tail");
    EXPECT_EQ(one.substr(0, 50), two.substr(0, 50));
    EXPECT_NE(one, two);
}

TEST(ToastTag, HashKeepsLeadingZeros)
{
    // 61 NUL bytes hash to 0.
    auto const tagged = shared::toast_tag(std::string(61, '\0'));
    EXPECT_EQ(tagged.substr(50), "00000000");
}

TEST(ToastXml, EveryTextIsEscapedAndClipped)
{
    auto const xml = shared::toast_xml("Tom & \"Jerry\" <b>'hi'</b>", "body <i>&</i>\nline two", "quillmont://open?id=7&tab=tab-3&path=%2F");
    EXPECT_EQ(xml,
        "<toast activationType=\"protocol\" launch=\"quillmont://open?id=7&amp;tab=tab-3&amp;path=%2F\">"
        "<visual><binding template=\"ToastGeneric\">"
        "<text>Tom &amp; &quot;Jerry&quot; &lt;b&gt;&apos;hi&apos;&lt;/b&gt;</text>"
        "<text>body &lt;i&gt;&amp;&lt;/i&gt;\nline two</text>"
        "</binding></visual><audio silent=\"true\"/></toast>");
}

TEST(ToastXml, BodyLineOnlyWhenItHasText)
{
    auto const without = std::string("<toast activationType=\"protocol\" launch=\"x\"><visual><binding template=\"ToastGeneric\">"
                                     "<text>T</text></binding></visual><audio silent=\"true\"/></toast>");
    EXPECT_EQ(shared::toast_xml("T", std::nullopt, "x"), without);
    EXPECT_EQ(shared::toast_xml("T", "   \n\t ", "x"), without);
    EXPECT_EQ(shared::toast_xml("T", "\xe3\x80\x80", "x"), without);
    EXPECT_NE(shared::toast_xml("T", " . ", "x"), without);
}

TEST(ToastXml, TitleAndBodyAreCutInCharacters)
{
    std::string title;
    for (int i = 0; i < 200; ++i)
        title += "\xc3\xa9";
    std::string body(400, 'b');
    auto const xml = shared::toast_xml(title, body, "x");
    EXPECT_NE(xml.find("<text>" + title.substr(0, 240) + "</text>"), std::string::npos);
    EXPECT_EQ(xml.find(title.substr(0, 242)), std::string::npos);
    EXPECT_NE(xml.find("<text>" + std::string(300, 'b') + "</text>"), std::string::npos);
    // The cut comes before escaping: a title of 119 letters and "&" keeps the whole entity.
    auto const edge = shared::toast_xml(std::string(119, 't') + "&more", std::nullopt, "x");
    EXPECT_NE(edge.find(std::string(119, 't') + "&amp;</text>"), std::string::npos);
}

TEST(ShowToast, GroupTagAndIdentity)
{
    struct Shown {
        std::string aumid, xml, group;
        std::optional<std::string> tag;
    };
    std::vector<Shown> shown;
    shared::Toasts const recording([&](std::string const& aumid, std::string const& xml, std::string const& group,
                               std::optional<std::string> const& tag) -> std::expected<void, std::string> {
        shown.push_back({ aumid, xml, group, tag });
        return {};
    });
    ASSERT_TRUE(recording.show("T", std::nullopt, std::nullopt, "l"));
    ASSERT_TRUE(recording.show("T", std::nullopt, "", "l"));
    ASSERT_TRUE(recording.show("T", std::nullopt, std::string(70, 'x'), "l"));
    shared::Toasts const refusing([](auto const&, auto const&, auto const&, auto const&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("refused"));
    });
    auto failed = refusing.show("T", std::nullopt, std::nullopt, "l");

    ASSERT_EQ(shown.size(), 3u);
    for (auto const& s : shown) {
        EXPECT_EQ(s.aumid, "com.quillmont.desktop");
        EXPECT_EQ(s.group, "quillmont");
    }
    EXPECT_EQ(shown[0].tag, std::nullopt);
    EXPECT_EQ(shown[1].tag, std::nullopt);
    EXPECT_EQ(shown[2].tag, shared::toast_tag(std::string(70, 'x')));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused");
}

}  // namespace
}  // namespace quillmont
