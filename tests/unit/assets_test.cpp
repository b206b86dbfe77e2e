// The built-in pages: every file is in the table, served with its type, HTML with the policy.
#include "main/context.h"
#include "platform/app/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

namespace quillmont {
namespace {

using platform::AssetTable;
using platform::embedded_files;
using platform::serve_asset;

std::string header(platform::ServedResponse const& response, std::string const& name)
{
    for (auto const& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

TEST(EmbeddedFiles, EveryPageIsServedWithItsTypeAndOneBrotliStream)
{
    struct Case {
        char const* path;
        char const* type;
    };
    Case const cases[] = {
        { "/nav.html", "text/html" }, { "/launcher.js", "text/javascript" }, { "/nav.js", "text/javascript" },
        { "/icons.js", "text/javascript" }, { "/capture.js", "text/javascript" }, { "/bar.js", "text/javascript" },
        { "/logo.svg", "image/svg+xml" }, { "/capture.css", "text/css" }, { "/bar.css", "text/css" },
        { "/capture.html", "text/html" }, { "/mark.png", "image/png" }, { "/tools.html", "text/html" },
        { "/menu.html", "text/html" }, { "/menu.js", "text/javascript" }, { "/bar.html", "text/html" },
        { "/tools.js", "text/javascript" }, { "/index.html", "text/html" }, { "/recorder.html", "text/html" },
    };
    AssetTable table(embedded_files());
    EXPECT_EQ(table.files().size(), std::size(cases));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const* file = table.find(c.path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->content_type, c.type);
        // The stream must decode to exactly the file in the ui folder.
        std::ifstream source(std::string(QM_SOURCE_DIR) + "/ui" + c.path, std::ios::binary);
        std::string const expected((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
        auto decoded = platform::brotli_decompress(file->brotli);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, expected);
        auto response = serve_asset(table, content_security_policy(), c.path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, c.type);
        EXPECT_EQ(header(response, "Content-Security-Policy").empty(), std::string(c.type) != "text/html");
    }
}

TEST(EmbeddedFiles, PictureIsStoredInOneUncompressedMetaBlock)
{
    AssetTable table(embedded_files());
    auto const* mark = table.find("/mark.png");
    ASSERT_NE(mark, nullptr);
    auto decoded = platform::brotli_decompress(mark->brotli);
    ASSERT_TRUE(decoded.has_value());
    // Three bytes of stream and meta-block header, the bytes as they are, one byte for the empty
    // last block.
    EXPECT_EQ(mark->brotli.size(), decoded->size() + 4);
    EXPECT_EQ(mark->brotli.substr(3, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // A 128 x 128 RGBA picture.
    EXPECT_EQ(decoded->substr(16, 8), std::string("\0\0\0\x80\0\0\0\x80", 8));
    EXPECT_EQ((*decoded)[25], 6);
}

TEST(EmbeddedFiles, OpeningPageGetsAFreshStyleNonceInItsPolicy)
{
    AssetTable table(embedded_files());
    auto first = serve_asset(table, content_security_policy(), "/index.html");
    auto second = serve_asset(table, content_security_policy(), "/index.html");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(first.body, match, std::regex("<style nonce=\"([0-9a-f]+)\">")));
    auto const nonce = match[1].str();
    EXPECT_NE(header(first, "Content-Security-Policy").find("style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "';"), std::string::npos);
    EXPECT_EQ(first.body.find(platform::kStyleNoncePlaceholder), std::string::npos);
    EXPECT_EQ(second.body.find(nonce), std::string::npos);
    // Pages without the placeholder keep the policy as it is.
    EXPECT_EQ(header(serve_asset(table, content_security_policy(), "/bar.html"), "Content-Security-Policy"), content_security_policy());
}

// Decompressed once and kept: what is kept must stay the file itself, never an answer with its
// nonce filled in, in every copy of the table and from any thread.
TEST(EmbeddedFiles, KeptBodiesStayTheFilesAndNoncesStayFresh)
{
    AssetTable table(embedded_files());
    auto const copy = table;
    std::thread warming([&] { copy.warm(); });
    auto const during = serve_asset(table, content_security_policy(), "/index.html");
    warming.join();
    std::set<std::string> nonces;
    for (auto const& response : { during, serve_asset(table, content_security_policy(), "/index.html"),
             serve_asset(copy, content_security_policy(), "/index.html") }) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(response.body, match, std::regex("<style nonce=\"([0-9a-f]+)\">")));
        nonces.insert(match[1].str());
    }
    EXPECT_EQ(nonces.size(), 3u);
    for (auto const& file : table.files()) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(table.body(file), platform::brotli_decompress(file.brotli));
    }
}

TEST(EmbeddedFiles, UnknownPathIsNotFound)
{
    AssetTable table(embedded_files());
    for (auto const* path : { "/", "/missing.html", "/BAR.html", "bar.html", "/bar.html/" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(serve_asset(table, content_security_policy(), path).status, 404);
    }
}

TEST(Context, PolicyAndPluginSettingsAreFixed)
{
    EXPECT_EQ(content_security_policy(),
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
        "connect-src 'self' ipc: http://ipc.localhost https://app.quillmont.com");
    auto context = generate_context(AssetTable(embedded_files()));
    EXPECT_EQ(context.identity.version, "0.1.10");
    EXPECT_EQ(context.identity.identifier, "com.quillmont.desktop");
    EXPECT_EQ(context.plugin_settings["deep-link"]["desktop"]["schemes"], platform::Json::array({ "quillmont" }));
    EXPECT_EQ(context.plugin_settings["updater"]["endpoints"],
        platform::Json::array({ "https://download.quillmont.com/windows/latest.json" }));
    EXPECT_EQ(context.plugin_settings["updater"]["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(context.plugin_settings["updater"]["windows"]["installMode"], "passive");
}

}  // namespace
}  // namespace quillmont
