/*
 * Tests the kit's download path: which addresses kit_url_allowed accepts, and how kit_http_get
 * fetches from an HTTPS loopback server that answers for the download host and for one other host.
 * Each fixture test scripts the server's answers with server.answer and passes server.routing() so
 * that requests reach it. Each then checks either the body or the exact error text.
 * server.requests() records what was actually asked, so a test can prove that a refused address
 * was never requested. The byte limit is passed on each call.
 */
#include "kit/downloads.h"

#include "build_settings.h"
#include "tests/unit/support/https_test_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using quillmont::testing::HttpsTestServer;
using namespace quillmont::kit;
namespace build = quillmont::build;

// Every allowed address in the tables is built from this host, so the expectations hold whatever
// host the build names.
std::string const kHost = build::kDownloadHost;
// Forty lower-case characters; the cases below derive one-short, one-long and upper-case variants
// from it to probe the release name check.
std::string const kSha = "0123456789abcdef0123456789abcdef01234567";

TEST(KitDownloads, OnlyTheTwoAddressesOfTheDownloadHostAreAllowed)
{
    struct Case {
        std::string address;
        bool allowed;
    };
    // Each address must parse, and only kit_url_allowed decides. The exact manifest and release
    // paths over https pass, including an explicit :443. Another port, an empty or real query, an
    // empty fragment, user info, plain http, another host or a longer host are refused. The
    // release name needs exactly kSha's 40 characters in lower case.
    Case const cases[] = {
        { kit_manifest_address(), true },
        { kit_release_address(kSha), true },
        { "https://" + kHost + ":443/kit/vry-latest.json", true },
        { "https://" + kHost + ":8443/kit/vry-latest.json", false },
        { "https://" + kHost + "/kit/vry-latest.json?", false },
        { "https://" + kHost + "/kit/vry-latest.json?a=b", false },
        { "https://" + kHost + "/kit/vry-latest.json#", false },
        { "https://user@" + kHost + "/kit/vry-latest.json", false },
        { "https://:pass@" + kHost + "/kit/vry-latest.json", false },
        { "http://" + kHost + "/kit/vry-latest.json", false },
        { "https://other.example/kit/vry-latest.json", false },
        { "https://" + kHost + ".evil.example/kit/vry-latest.json", false },
        { "https://" + kHost + "/kit/vry-" + kSha.substr(1) + ".zip", false },
        { "https://" + kHost + "/kit/vry-" + kSha + "8.zip", false },
        { "https://" + kHost + "/kit/vry-A" + kSha.substr(1) + ".zip", false },
        { "https://" + kHost + "/kit/vry-latest.zip", false },
        { "https://" + kHost + "/kit/other.json", false },
        { "https://" + kHost + "/kit/../kit/vry-latest.json", true },  // the parser resolves dot segments
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        auto const parsed = quillmont::url::parse_url(c.address);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(kit_url_allowed(*parsed), c.allowed);
    }
}

class KitDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only loopback: no proxy from the environment may take the requests elsewhere.
        for (char const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            ::unsetenv(name);
    }
    // The server also answers for elsewhere.example, so a redirect there would get a real answer
    // if it were followed; the redirect test relies on that.
    HttpsTestServer server { { kHost, "elsewhere.example" } };
};

TEST_F(KitDownload, TheLimitHoldsWithAndWithoutAnnouncedLength)
{
    // The size runs at exactly kManifestByteLimit and one byte over, with and without an announced
    // length, so the limit is checked both ways: equal passes, one over fails.
    for (bool announced : { true, false }) {
        for (std::uint64_t size : { kManifestByteLimit, kManifestByteLimit + 1 }) {
            SCOPED_TRACE(std::to_string(size) + (announced ? " announced" : " not announced"));
            std::string body(size, 'm');
            // Only the first byte is set; the rest is filler, since the body comes back as raw
            // bytes.
            body.front() = '{';
            server.answer(kHost, "/kit/vry-latest.json", HttpsTestServer::ok(body, announced));
            auto const got = kit_http_get(kit_manifest_address(), kManifestByteLimit, server.routing());
            if (size <= kManifestByteLimit) {
                ASSERT_TRUE(got) << got.error();
                EXPECT_EQ(*got, body);
            } else {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error(), "the download is far bigger than expected");
            }
        }
    }
}

// A body without a length grows as it arrives; a string's own growth doubles, which would keep
// close to twice the limit in memory. The kept body is never bigger than the limit.
TEST_F(KitDownload, ABodyWithoutALengthNeverHoldsMoreThanTheLimit)
{
    // Frames the body as HTTP chunked transfer: pieces of at most 10,000 bytes, each preceded by
    // its size in hex and CRLF, then a zero-size chunk. A 1,000,000-byte body becomes 100 chunks,
    // each headed "2710\r\n".
    auto const chunked = [](std::string const& body) {
        std::string framed;
        for (std::size_t at = 0; at < body.size(); at += 10'000) {
            auto const piece = body.substr(at, 10'000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            framed += size + piece + "\r\n";
        }
        return HttpsTestServer::Answer { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", framed + "0\r\n\r\n" };
    };
    // Not a power of two, so that doubling cannot land on it by chance.
    std::uint64_t const limit = 1'000'000;
    for (bool is_chunked : { false, true }) {
        // The sizes are at, under, just past half of, just over and three times the limit. A
        // buffer that doubled from 500,001 bytes would reach 1,000,002 bytes of capacity, past the
        // limit even though the body fits.
        for (std::uint64_t size : { limit, limit - 1, limit / 2 + 1, limit + 1, 3 * limit }) {
            SCOPED_TRACE(std::to_string(size) + (is_chunked ? " chunked" : " until the connection ends"));
            std::string const body(size, 'z');
            server.answer(kHost, "/kit/vry-" + kSha + ".zip", is_chunked ? chunked(body) : HttpsTestServer::ok(body, false));
            auto const got = kit_http_get(kit_release_address(kSha), limit, server.routing());
            if (size > limit) {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error(), "the download is far bigger than expected");
                continue;
            }
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->size(), size);
            // Capacity, not only size, is checked: this is what catches a body buffer that grew by
            // doubling.
            EXPECT_LE(got->capacity(), limit);
        }
    }
}

TEST_F(KitDownload, AReleaseArchiveComesWhole)
{
    // Sent with its length; the body must come back byte for byte under kArchiveByteLimit.
    server.answer(kHost, "/kit/vry-" + kSha + ".zip", HttpsTestServer::ok("PK\x03\x04 archive"));
    auto const got = kit_http_get(kit_release_address(kSha), kArchiveByteLimit, server.routing());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "PK\x03\x04 archive");
}

TEST_F(KitDownload, ARedirectToAnotherHostIsRefusedWithoutAsking)
{
    // The other host is routed and answers, so the only possible cause of failure is the allow
    // check on the redirect target. requests() then shows that the target was never fetched.
    server.answer(kHost, "/kit/vry-latest.json", HttpsTestServer::redirect("https://elsewhere.example/kit/vry-latest.json"));
    server.answer("elsewhere.example", "/kit/vry-latest.json", HttpsTestServer::ok("{}"));
    auto const got = kit_http_get(kit_manifest_address(), kManifestByteLimit, server.routing());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "refused an address that is not allowed");
    EXPECT_EQ(server.requests(), std::vector<std::string> { kHost + " /kit/vry-latest.json" });
}

TEST_F(KitDownload, ARedirectWithinTheRulesIsFollowed)
{
    // A relative Location, resolved against the download host, lands on the allowed release path,
    // so the manifest request yields the archive's body.
    server.answer(kHost, "/kit/vry-latest.json", HttpsTestServer::redirect("/kit/vry-" + kSha + ".zip"));
    server.answer(kHost, "/kit/vry-" + kSha + ".zip", HttpsTestServer::ok("moved"));
    auto const got = kit_http_get(kit_manifest_address(), kManifestByteLimit, server.routing());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "moved");
}

TEST_F(KitDownload, FailedStatusesNameTheStandardPhrase)
{
    struct Case {
        std::string status_line;
        std::string error;
    };
    // The error carries the standard reason phrase for the code, not the server's own words
    // ("Nope", "Busy"). An unknown code such as 599 is reported by number alone. A 302 without a
    // Location counts as a failed status.
    Case const cases[] = {
        { "404 Nope", "the download server answered 404 Not Found" },
        { "503 Busy", "the download server answered 503 Service Unavailable" },
        { "302 Found", "the download server answered 302 Found" },  // a redirect without a Location
        { "599 Odd", "the download server answered 599" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status_line);
        server.answer(kHost, "/kit/vry-latest.json", HttpsTestServer::status(c.status_line));
        auto const got = kit_http_get(kit_manifest_address(), kManifestByteLimit, server.routing());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST_F(KitDownload, RefusedAddressesAreNeverAsked)
{
    // Both addresses parse but fail the allow check. The malformed one fails in parsing, with some
    // non-empty message. requests() stays empty for all three.
    for (std::string address : { "https://" + kHost + "/kit/vry-latest.json?x", "http://" + kHost + "/kit/vry-latest.json" }) {
        auto const got = kit_http_get(address, kManifestByteLimit, server.routing());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "refused an address that is not allowed");
    }
    auto const unparsed = kit_http_get("https://[bad", kManifestByteLimit, server.routing());
    ASSERT_FALSE(unparsed);
    EXPECT_FALSE(unparsed.error().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(KitDownload, AnUntrustedCertificateIsAClientError)
{
    auto routing = server.routing();
    // Only the substring "certificate" is required, so the exact wording from the TLS layer may
    // vary.
    routing.ca_file.clear();  // the system's authorities do not know the test one
    auto const got = kit_http_get(kit_manifest_address(), kManifestByteLimit, routing);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("certificate"), std::string::npos) << got.error();
}

}  // namespace
