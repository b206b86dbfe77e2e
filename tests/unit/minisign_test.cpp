// Minisign verification against signatures made at test time by Debian's minisign tool with
// throwaway keys.
#include "platform/crypto/base64.h"
#include "platform/crypto/minisign.h"

#include "tests/unit/support/scratch.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmont::platform {
namespace {

using test::read_bytes;
using test::run_tool;
using test::ScratchDir;
using test::write_bytes;

class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Keys a and b are made once for the whole suite by minisign's generate mode without a
        // password, inside the scratch directory, so every test reads the same key files; ASSERT
        // here only leaves this setup function, and gtest then fails the suite.
        s_dir = new ScratchDir;
        for (std::string name : { "a", "b" }) {
            ASSERT_EQ(run_tool({ "minisign", "-G", "-W", "-p", name + ".pub", "-s", name + ".key" }, s_dir->path()), 0)
                << "minisign must be installed";
        }
        // The signed data is a text prefix followed by 1000 bytes of i*37 cut to a char, so it
        // holds zeros and high bytes; for example i=7 gives 259, stored as 3.
        s_data = "release archive bytes\n";
        for (int i = 0; i < 1000; ++i)
            s_data += static_cast<char>(i * 37);
        write_bytes(*s_dir / "data.zip", s_data);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Returns the .pub file exactly as minisign wrote it: an untrusted comment line, then the
    // base64 key line.
    static std::string public_key(std::string const& name) { return read_bytes(*s_dir / (name + ".pub")); }

    // Signs data.zip with key `name`; `legacy` asks for the older signature over the raw data.
    static std::string sign(std::string const& name, std::string const& comment, bool legacy = false)
    {
        // Runs in the scratch directory, so the relative key and file names resolve there; -t sets
        // the trusted comment, and each call overwrites data.sig.
        std::vector<std::string> argv { "minisign", "-S", "-s", name + ".key", "-m", "data.zip", "-x", "data.sig", "-t", comment };
        if (legacy)
            argv.push_back("-l");
        // EXPECT rather than ASSERT because this function returns a value.
        EXPECT_EQ(run_tool(argv, s_dir->path()), 0);
        // Read at once, because the next sign call replaces data.sig.
        return read_bytes(*s_dir / "data.sig");
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so its files
    // outlive every test in between.
    static ScratchDir* s_dir;
    static std::string s_data;
};

ScratchDir* MinisignTest::s_dir = nullptr;
std::string MinisignTest::s_data;

// Splits on '\n' and swaps line `index`, counted from 0; every output line ends in '\n', even a
// last line that had none, and an index past the end changes nothing. Example: "a\nb\n" with index
// 1 and "x" gives "a\nx\n".
std::string replace_line(std::string const& file, std::size_t index, std::string const& line)
{
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; start < file.size(); ++i) {
        std::size_t const end = file.find('\n', start);
        std::string current = file.substr(start, end - start);
        out += (i == index ? line : current) + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::string line_of(std::string const& file, std::size_t index)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}

TEST_F(MinisignTest, GoodSignatureGivesItsTrustedComment)
{
    // Tab-separated fields, in the form trusted_comment_fields splits.
    std::string const comment = "timestamp:1700000000\tfile:vry-0123.zip\tversion:1.2.3";
    auto const result = minisign_verify(public_key("a"), sign("a", comment), s_data);
    // On failure the streamed error text shows why verification refused.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, comment);

    // Windows line ends in both files are read alike.
    auto crlf = [](std::string text) {
        // Puts '\r' before each '\n'; stepping by 2 moves past the new "\r\n", so the same '\n' is
        // not found again. "a\nb\n" becomes "a\r\nb\r\n".
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.insert(at, "\r");
        return text;
    };
    auto const again = minisign_verify(crlf(public_key("a")), crlf(sign("a", comment)), s_data);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, comment);
}

TEST_F(MinisignTest, RefusedSignatures)
{
    std::string const good = sign("a", "timestamp:1\tfile:data.zip");
    std::string flipped = s_data;
    // Flips the low bit of byte 5, inside the text prefix, so the data changes but keeps its
    // length.
    flipped[5] ^= 0x01;

    // A signature by key b whose key id is rewritten to a's: only the Ed25519 check can catch it.
    std::string const by_b = sign("b", "timestamp:1\tfile:data.zip");
    // The decoded signature line holds two algorithm bytes, then the 8-byte key id at offset 2,
    // then the signature.
    auto sig_bytes = *base64_decode(line_of(by_b, 1));
    auto const key_a = *base64_decode(line_of(public_key("a"), 1));
    // Copies a's key id into the same offset, so the key id check passes and only the signature
    // itself shows the mismatch.
    sig_bytes.replace(2, 8, key_a.substr(2, 8));
    std::string const b_posing_as_a = replace_line(by_b, 1, base64_encode(sig_bytes));

    // Each case names the part of the error text it must produce, matched as a substring so the
    // rest of the wording may change.
    struct Case {
        char const* name;
        std::string signature;
        std::string data;
        char const* error_part;
    } const cases[] = {
        { "a flipped data byte", good, flipped, "does not match the data" },
        { "one byte more", good, s_data + "x", "does not match the data" },
        { "another key", by_b, s_data, "signed with another key" },
        { "another key with our key id", b_posing_as_a, s_data, "does not match the data" },
        { "legacy signature", sign("a", "timestamp:1\tfile:data.zip", true), s_data, "legacy signature" },
        { "trusted comment changed", replace_line(good, 2, "trusted comment: timestamp:9\tfile:data.zip"), s_data,
            "trusted comment does not match" },
        { "trusted comment lengthened", replace_line(good, 2, line_of(good, 2) + "\t"), s_data,
            "trusted comment does not match" },
        { "global signature of another comment",
            replace_line(good, 3, line_of(sign("a", "timestamp:2\tfile:data.zip"), 3)), s_data,
            "trusted comment does not match" },
    };
    // Every case is checked against key a, so "another key" fails on the key id before any
    // signature check.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = minisign_verify(public_key("a"), c.signature, c.data);
        // *result is only read when the assertion fails, and then it shows the comment that was
        // wrongly accepted.
        ASSERT_FALSE(result) << "accepted: " << *result;
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    }
}

TEST_F(MinisignTest, KeyIdTextIsTheOneMinisignPrints)
{
    // The .pub file's first line must name the same id as the key bytes, in minisign's own text
    // form.
    auto const key = parse_minisign_public_key(public_key("a"));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(line_of(public_key("a"), 0), "untrusted comment: minisign public key " + minisign_key_id_text(key->key_id));

    // minisign drops leading zeros.
    EXPECT_EQ(minisign_key_id_text({ 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x0E }), "EDCBA9876543210");

    // The release key the build carries is a key file this reader takes, whose comment names its id.
    auto const file = base64_decode(build::kReleasePublicKey);
    ASSERT_TRUE(file);
    auto const release = parse_minisign_public_key(*file);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(line_of(*file, 0), "untrusted comment: minisign public key " + minisign_key_id_text(release->key_id));
}

TEST_F(MinisignTest, MalformedFilesAreRefusedWhenRead)
{
    // Signature bytes are 74 long: 2 algorithm bytes, 8 key id bytes and 64 signature bytes; the
    // key file's bytes are 42 long, with a 32-byte key in place of the signature.
    std::string const key = public_key("a");
    std::string const sig = sign("a", "timestamp:1");
    std::string const sig_line = line_of(sig, 1);
    std::string sig_bytes = *base64_decode(sig_line);
    std::string unknown = sig_bytes;
    // Changing the second algorithm byte leaves a pair this reader does not know.
    unknown[1] = 'X';

    struct Case {
        char const* name;
        std::string text;
    };
    // Each malformed signature file must fail both on its own and inside minisign_verify, whose
    // error then starts with "signature: ", naming the file at fault. "three lines" cuts at the
    // '\n' before the last line.
    Case const signatures[] = {
        { "empty", "" },
        { "three lines", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1) },
        { "five lines", sig + "extra\n" },
        { "a blank line after the end", sig + "\n" },
        { "no untrusted comment", replace_line(sig, 0, "comment: x") },
        { "no trusted comment prefix", replace_line(sig, 2, "trusted comment:timestamp:1") },
        { "signature line not base64", replace_line(sig, 1, "!!" + sig_line.substr(2)) },
        { "signature line with a blank", replace_line(sig, 1, sig_line + " ") },
        { "signature line cut short", replace_line(sig, 1, sig_line.substr(0, sig_line.size() - 4)) },
        { "signature of 75 bytes", replace_line(sig, 1, base64_encode(sig_bytes + "x")) },
        { "unknown algorithm", replace_line(sig, 1, base64_encode(unknown)) },
        { "global signature of 63 bytes", replace_line(sig, 3, base64_encode(std::string(63, 'g'))) },
        { "global signature missing", replace_line(sig, 3, "") },
        { "garbage", "\x01\x02\n\xff\n\n\n" },
    };
    for (auto const& c : signatures) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_minisign_signature(c.text));
        auto const result = minisign_verify(key, c.text, s_data);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("signature: ")) << result.error();
    }
    // Without its final '\n' the file still has all four lines, and it parses.
    EXPECT_TRUE(parse_minisign_signature(sig.substr(0, sig.size() - 1))) << "the last line end is optional";

    std::string const key_line = line_of(key, 1);
    std::string key_bytes = *base64_decode(key_line);
    std::string not_ed = key_bytes;
    // "ED" names a prehashed signature algorithm, which a public key line must not carry.
    not_ed[1] = 'D';
    // A bad key with a good signature must give an error that starts with "public key: ".
    Case const keys[] = {
        { "empty", "" },
        { "the key line alone", key_line },
        { "three lines", key + "x\n" },
        { "no untrusted comment", replace_line(key, 0, "minisign public key") },
        { "key line not base64", replace_line(key, 1, key_line.substr(1)) },
        { "key of 41 bytes", replace_line(key, 1, base64_encode(key_bytes.substr(1))) },
        { "not an Ed key", replace_line(key, 1, base64_encode(not_ed)) },
    };
    for (auto const& c : keys) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_minisign_public_key(c.text));
        auto const result = minisign_verify(c.text, sig, s_data);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("public key: ")) << result.error();
    }
}

TEST(TrustedComment, FieldsAndValues)
{
    // Fields split on every tab, so a doubled tab gives an empty field, and an empty comment gives
    // one empty field.
    std::string_view const comment = "timestamp:17\tfile:vry-ab.zip\t\ttimestamp:18\tversion:\tversions:2";
    EXPECT_EQ(trusted_comment_fields(comment),
        (std::vector<std::string_view> { "timestamp:17", "file:vry-ab.zip", "", "timestamp:18", "version:", "versions:2" }));
    EXPECT_EQ(trusted_comment_fields(""), std::vector<std::string_view> { "" });

    struct Case {
        char const* key;
        std::optional<std::string_view> value;
    } const cases[] = {
        { "timestamp", "17" },  // the first one wins
        { "file", "vry-ab.zip" },
        { "version", "" },      // present and empty, never confused with "versions"
        { "versions", "2" },
        { "hashed", std::nullopt },
        { "time", std::nullopt },
    };
    // A lookup matches the whole key before the first ':', takes the first match, and tells an
    // empty value apart from a missing key.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(trusted_comment_value(comment, c.key), c.value);
    }
}

TEST(Base64, CanonicalFormOnly)
{
    // Only the standard alphabet with '=' padding is taken: no whitespace, no missing padding, no
    // '=' inside the text, and no stray bits after the last byte.
    struct Case {
        char const* text;
        std::optional<std::string> bytes;
    } const cases[] = {
        { "", "" },
        { "Zg==", "f" },
        { "Zm8=", "fo" },
        { "Zm9v", "foo" },
        { "+/+/", "\xfb\xff\xbf" },
        { "Zh==", std::nullopt },     // nonzero bits after the last byte
        { "Zm9=", std::nullopt },
        { "Zg", std::nullopt },       // padding required
        { "Zg=", std::nullopt },
        { "Z===", std::nullopt },
        { "Zg==Zg==", std::nullopt }, // padding only at the end
        { "Zm 9v", std::nullopt },
        { "Zm9v\n", std::nullopt },
        { "Zm-v", std::nullopt },     // URL alphabet
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const decoded = base64_decode(c.text);
        if (!c.bytes) {
            EXPECT_FALSE(decoded);
            continue;
        }
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, *c.bytes);
        // Re-encoding gives back the exact text, which holds only because every non-canonical form
        // is refused.
        EXPECT_EQ(base64_encode(*decoded), c.text);
    }
}

}  // namespace
}  // namespace quillmont::platform
