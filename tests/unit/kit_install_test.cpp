// Installing and updating the kit: the manifest, signature, age and unpack decisions as tables,
// then the whole sequence against the download host on loopback with kits signed in the test.
#include "kit/downloads.h"
#include "kit/install.h"
#include "kit/python.h"

#include "tests/unit/support/kit_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmont::kit {
namespace {

namespace fs = std::filesystem;
using test::kShaA;
using test::kShaB;
using test::kShaC;
using test::read_bytes;
using test::write_bytes;

// Compact JSON text, as the download host would serve it.
std::string manifest_text(nlohmann::json const& json) { return json.dump(); }

// A manifest that read_kit_manifest accepts: its url is the release address of its own sha, and
// its signature has surrounding whitespace that the reader trims.
nlohmann::json good_manifest()
{
    return {
        { "sha", kShaA },
        { "url", kit_release_address(kShaA) },
        { "signature", "  c2ln\n" },
        { "commit_date", "2026-03-01T10:00:00+01:00" },
    };
}

TEST(KitManifest, ReadsOrRefusesWithTheReasonForTheLog)
{
    struct Case {
        char const* what;
        std::string body;
        std::string error;  // empty: accepted
    };
    auto with = [](char const* key, nlohmann::json value) {
        auto manifest = good_manifest();
        manifest[key] = std::move(value);
        return manifest_text(manifest);
    };
    auto without = [](char const* key) {
        auto manifest = good_manifest();
        manifest.erase(key);
        return manifest_text(manifest);
    };
    // Each refusal has its own sentence for the log. A sha that is short, a number, or contains an
    // upper-case letter names no commit. The url must be the allowed release address of that same
    // sha. The signature must be non-blank after trimming and at most 4,096 bytes. The reader also
    // refuses nesting 300 deep and bodies longer than kManifestByteLimit as unreadable.
    std::vector<Case> const cases {
        { "good", manifest_text(good_manifest()), "" },
        { "not json", "{", "the release manifest could not be read" },
        { "an array", "[]", "the release manifest names no commit" },
        { "upper-case sha", with("sha", "111111111111111111111111111111111111111A"), "the release manifest names no commit" },
        { "short sha", with("sha", "1111"), "the release manifest names no commit" },
        { "sha a number", with("sha", 5), "the release manifest names no commit" },
        { "no url", without("url"), "the release manifest has no download address" },
        { "url another sha", with("url", kit_release_address(kShaB)), "the release manifest points at an address that is not allowed" },
        { "url another host", with("url", std::string("https://example.com/kit/vry-") + kShaA + ".zip"),
            "the release manifest points at an address that is not allowed" },
        { "url with a query", with("url", kit_release_address(kShaA) + "?x"),
            "the release manifest points at an address that is not allowed" },
        { "no signature", without("signature"), "the release manifest has no signature" },
        { "blank signature", with("signature", " \n"), "the release manifest has no signature" },
        { "4096-byte signature", with("signature", std::string(4'096, 'A')), "" },
        { "4097-byte signature", with("signature", std::string(4'097, 'A')), "the release manifest has no signature" },
        // Read under the limits of outside JSON: no deeper than a file of the program's, no longer
        // than its download may be.
        { "nested 300 deep", "{\"pad\":" + std::string(300, '[') + std::string(300, ']') + "," + manifest_text(good_manifest()).substr(1),
            "the release manifest could not be read" },
        { "longer than its download may be", "{\"pad\":\"" + std::string(kManifestByteLimit, ' ') + "\"," + manifest_text(good_manifest()).substr(1),
            "the release manifest could not be read" },
    };
    // An unexpected success shows as "accepted" in the failure message, so it cannot match an
    // expected error.
    for (auto const& c : cases) {
        auto const read = read_kit_manifest(c.body);
        if (c.error.empty())
            EXPECT_TRUE(read) << c.what << ": " << read.error();
        else
            EXPECT_EQ(read ? std::string("accepted") : read.error(), c.error) << c.what;
    }
    // The signature comes back trimmed, and a fitting commit date is kept as given, offset
    // included.
    auto const read = read_kit_manifest(manifest_text(good_manifest()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->signature, "c2ln");
    EXPECT_EQ(read->commit_date, "2026-03-01T10:00:00+01:00");
}

TEST(KitManifest, CommitDateIsKeptOnlyWhenItFits)
{
    struct Case {
        nlohmann::json value;
        std::optional<std::string> kept;
    };
    // A date is kept only as a string of at most 40 characters. The empty string is kept, while 41
    // characters, a space, a slash, a number or null drop it.
    std::vector<Case> const cases {
        { "2026-03-01T10:00:00Z", "2026-03-01T10:00:00Z" },
        { "", "" },
        { std::string(40, '1'), std::string(40, '1') },
        { std::string(41, '1'), std::nullopt },
        { "2026-03-01 10:00", std::nullopt },
        { "2026/03/01", std::nullopt },
        { 20260301, std::nullopt },
        { nullptr, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(clean_commit_date(&c.value), c.kept) << c.value.dump();
    // A null pointer also gives nullopt. Inside read_kit_manifest an unfit date becomes the empty
    // string, not an error.
    EXPECT_EQ(clean_commit_date(nullptr), std::nullopt);
    auto manifest = good_manifest();
    manifest["commit_date"] = "bad date!";
    EXPECT_EQ(read_kit_manifest(manifest.dump())->commit_date, "");
}

TEST(KitManifest, Base64TextAndTimestamps)
{
    // Base64 must be padded and decode to valid UTF-8; whitespace around it is trimmed.
    EXPECT_EQ(base64_text("  aGVsbG8=\n"), "hello");
    EXPECT_EQ(base64_text("aGVsbG8"), std::nullopt);  // unpadded
    EXPECT_EQ(base64_text("/w=="), std::nullopt);     // 0xFF is not UTF-8
    struct Case {
        char const* text;
        std::optional<std::uint64_t> value;
    };
    // Plain decimal only, with an optional leading '+', and no '-', spaces or hex prefix. The
    // value must fit 64 bits: 18446744073709551615 reads, one more does not.
    std::vector<Case> const cases {
        { "1700000000", 1'700'000'000 }, { "+5", 5 }, { "18446744073709551615", 18'446'744'073'709'551'615u },
        { "18446744073709551616", std::nullopt }, { "", std::nullopt }, { "+", std::nullopt }, { "-5", std::nullopt },
        { "5 ", std::nullopt }, { "0x10", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_timestamp(c.text), c.value) << c.text;
}

TEST(KitSignature, OnlyTheReleaseKeysSignatureForThisReleaseWithATimePasses)
{
    // One archive is signed in many ways; only the signature and the data passed in differ between
    // cases.
    std::string const archive = test::kit_archive({});
    std::string const key = test::release_key_text();
    // The good case shows that key "a" matches release_key_text and key "b" does not; legacy
    // produces the older signature kind, which is refused.
    auto const signed_by = [&](std::string const& comment, std::string const& with = "a", bool legacy = false) {
        return test::sign_kit(archive, comment, with, legacy);
    };
    std::string flipped = archive;
    // Flipping the lowest bit of the middle byte changes the archive but keeps its size.
    flipped[flipped.size() / 2] ^= 1;
    struct Case {
        char const* what;
        std::string signature;
        std::string data;
        std::string error;  // empty: passes
    };
    // The trusted comment must name file vry-<sha>.zip for the expected sha and carry a time that
    // read_timestamp accepts. An empty time, a lone '+', a negative time or a missing time all
    // count as no signing time.
    std::vector<Case> const cases {
        { "good", signed_by(test::trusted_comment(kShaA, 1'700'000'000)), archive, "" },
        { "a flipped archive byte", signed_by(test::trusted_comment(kShaA, 1)), flipped, "the signature does not match" },
        { "another key", signed_by(test::trusted_comment(kShaA, 1), "b"), archive, "the signature does not match" },
        { "a legacy signature", signed_by(test::trusted_comment(kShaA, 1), "a", true), archive, "the signature does not match" },
        { "another file", signed_by(test::trusted_comment(kShaB, 1)), archive, "the signature is for a different release" },
        { "no file field", signed_by("timestamp:1"), archive, "the signature is for a different release" },
        { "timestamp: alone", signed_by(std::string("timestamp:\tfile:vry-") + kShaA + ".zip"), archive,
            "the signature carries no signing time" },
        { "timestamp:+", signed_by(std::string("timestamp:+\tfile:vry-") + kShaA + ".zip"), archive,
            "the signature carries no signing time" },
        { "timestamp:-5", signed_by(std::string("timestamp:-5\tfile:vry-") + kShaA + ".zip"), archive,
            "the signature carries no signing time" },
        { "no timestamp", signed_by(std::string("file:vry-") + kShaA + ".zip"), archive, "the signature carries no signing time" },
        { "not base64", "!!!!", archive, "the signature could not be read" },
        { "base64 of nonsense", platform::base64_encode("nonsense"), archive, "the signature could not be read" },
    };
    for (auto const& c : cases) {
        // On success the result is the signing time from the trusted comment; the good case was
        // signed at 1,700,000,000.
        auto const checked = check_kit_signature(key, c.signature, kShaA, c.data);
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << c.what << ": " << checked.error();
            EXPECT_EQ(*checked, 1'700'000'000u);
        } else {
            ASSERT_FALSE(checked) << c.what;
            // Only the start of the error is fixed, so details may follow it.
            EXPECT_TRUE(checked.error().starts_with(c.error)) << c.what << ": " << checked.error();
        }
    }
    // A key text that does not read as a key gets its own message, even with a good signature.
    auto const no_key = check_kit_signature("bm90IGEga2V5", signed_by(test::trusted_comment(kShaA, 1)), kShaA, archive);
    EXPECT_EQ(no_key.error(), "the app's release key could not be read");
    // A '+' before the time is accepted, as read_timestamp allows, giving 5.
    auto const plus = check_kit_signature(key, signed_by(std::string("timestamp:+5\tfile:vry-") + kShaA + ".zip"), kShaA, archive);
    EXPECT_EQ(plus.value_or(0), 5u);
}

TEST(KitDecisions, AgeAndDependencies)
{
    // An offer counts as older only when it is strictly earlier than a known installed time and a
    // kit is present; an unknown installed time never refuses.
    EXPECT_FALSE(offered_is_older(100, true, 100)) << "an equal time passes";
    EXPECT_TRUE(offered_is_older(100, true, 99));
    EXPECT_FALSE(offered_is_older(100, true, 101));
    EXPECT_FALSE(offered_is_older(100, false, 99)) << "a removed kit takes any release";
    EXPECT_FALSE(offered_is_older(std::nullopt, true, 1));

    // Dependencies are installed on a first install or when the two requirement texts differ,
    // including when one side is missing. Equal texts, or both missing, skip them.
    EXPECT_TRUE(setup_needs_dependencies(false, std::nullopt, std::nullopt)) << "a first install";
    EXPECT_FALSE(setup_needs_dependencies(true, "a", "a"));
    EXPECT_FALSE(setup_needs_dependencies(true, std::nullopt, std::nullopt));
    EXPECT_TRUE(setup_needs_dependencies(true, "a", "b"));
    EXPECT_TRUE(setup_needs_dependencies(true, "a", std::nullopt));
    EXPECT_TRUE(setup_needs_dependencies(true, std::nullopt, "a"));
}

// The top folder plus count one-byte files. Since 10,000 files plus the folder entry still unpack,
// the folder entry is not counted by the file limit.
std::vector<test::ZipEntry> numbered(std::size_t count)
{
    std::vector<test::ZipEntry> entries { test::folder("kit/") };
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(test::stored("kit/f/" + std::to_string(i) + ".md", "x"));
    return entries;
}

// "kit/" and components of at most 99 bytes (a file system's limit is 255), `size` bytes in all.
std::string long_name(std::size_t size)
{
    // Adds 98-byte components plus a slash (99 bytes each) while more than 100 bytes remain, then
    // fills the rest. For 400: "kit/" (4) plus 3 × 99 = 301, leaving 99 bytes for the last
    // component.
    std::string name = "kit/";
    while (size - name.size() > 100)
        name += std::string(98, 'n') + "/";
    return name + std::string(size - name.size(), 'n');
}

TEST(KitUnpack, ArchivesAreRefusedWithThePersonsText)
{
    using test::deflated;
    using test::folder;
    using test::stored;
    // Flag value 1 is the zip encryption bit, so the entry is refused as unexpected.
    auto encrypted = stored("kit/a.md", "x");
    encrypted.flags = 1;
    // Mode 0120777 marks a symbolic link with all permission bits, so this entry is refused too.
    auto const link = stored("kit/l", "/etc/passwd", 0120777);
    std::string const cp437 = "kit/caf\x82.md";  // "café" in code page 437
    struct Case {
        char const* what;
        std::string archive;
        std::string text;  // empty: unpacks
    };
    // All entries must sit under one top folder that holds at least one file. Names with "..", an
    // absolute path, a backslash, a colon or a device name are unsafe, as is a name over 400
    // bytes. Over 10,000 files, or a declared total past 256 MiB (200 MiB plus 56 MiB plus one
    // byte), is too big. An entry must inflate to exactly its declared size, and a name may not
    // appear twice.
    std::vector<Case> const cases {
        { "a good kit", test::build_zip({ folder("kit/"), stored("kit/a.md", "a") }), "" },
        { "not a zip", "PK nothing", "The kit download is not a zip." },
        { "kit/../x", test::build_zip({ stored("kit/../x", "x") }), "The kit download holds an unsafe path (kit/../x)." },
        { "kit/CON.md", test::build_zip({ stored("kit/CON.md", "x") }), "The kit download holds an unsafe path (kit/CON.md)." },
        { "/abs", test::build_zip({ stored("/abs", "x") }), "The kit download holds an unsafe path (/abs)." },
        { "a\\b", test::build_zip({ stored("kit/a\\b", "x") }), "The kit download holds an unsafe path (kit/a\\b)." },
        { "a:b", test::build_zip({ stored("kit/a:b", "x") }), "The kit download holds an unsafe path (kit/a:b)." },
        { "two top folders", test::build_zip({ stored("kit/a.md", "x"), stored("other/b.md", "x") }), kNotLaidOutText },
        { "a file beside the top folder", test::build_zip({ stored("a.md", "x") }), kNotLaidOutText },
        { "kit/ alone", test::build_zip({ folder("kit/") }), "The kit download is empty." },
        { "an encrypted entry", test::build_zip({ encrypted }), "The kit download holds an unexpected entry (kit/a.md)." },
        { "a link entry", test::build_zip({ link }), "The kit download holds an unexpected entry (kit/l)." },
        { "one name twice", test::build_zip({ stored("kit/a.md", "a"), stored("kit/a.md", "b", 0100755) }),
            "The kit download holds an unexpected entry (kit/a.md)." },
        { "a code page 437 name", test::build_zip({ stored(cp437, "x") }), "" },
        { "a 400-byte name", test::build_zip({ stored(long_name(400), "x") }), "" },
        { "a 401-byte name", test::build_zip({ stored(long_name(401), "x") }),
            "The kit download holds an unsafe path (" + long_name(401) + ")." },
        { "10,000 files", test::build_zip(numbered(10'000)), "" },
        { "10,001 files", test::build_zip(numbered(10'001)), "The kit download is far bigger than expected." },
        { "a declared total past 256 MiB", test::build_zip({ deflated("kit/a", "", 200u << 20), deflated("kit/b", "", (56u << 20) + 1) }),
            "The kit download is far bigger than expected." },
        { "declares 10 inflates to 11", test::build_zip({ deflated("kit/a", std::string(11, 'x'), 10) }),
            "The kit download is not what it says it is." },
    };
    test::ScratchDir dir;
    for (auto const& c : cases) {
        // Every case unpacks into the same kit.new, so a successful unpack has to cope with
        // whatever an earlier case left there.
        auto const unpacked = kit_unpack(c.archive, dir / "kit.new");
        if (c.text.empty())
            EXPECT_TRUE(unpacked) << c.what << ": " << unpacked.error();
        else
            EXPECT_EQ(unpacked ? std::string("unpacked") : unpacked.error(), c.text) << c.what;
    }
    // A name not marked as UTF-8 is read as code page 437 and written under its UTF-8 form.
    ASSERT_TRUE(kit_unpack(test::build_zip({ stored(cp437, "x") }), dir / "kit.new"));
    EXPECT_TRUE(fs::exists(dir / "kit.new" / "caf\xc3\xa9.md"));
}

TEST(KitCopyDir, CarriesFilesOverWithoutFollowingLinksOrOverwriting)
{
    test::ScratchDir dir;
    fs::create_directories(dir / "old/brand/deep");
    fs::create_directories(dir / "outside");
    write_bytes(dir / "old/brand/logo.txt", "old logo");
    write_bytes(dir / "old/brand/mine.txt", "mine");
    write_bytes(dir / "old/brand/deep/x.txt", "deep");
    write_bytes(dir / "outside/secret.txt", "secret");
    // This link inside the old folder points outside it; copy_dir must skip it rather than copy
    // what it points to.
    fs::create_directory_symlink(dir / "outside", dir / "old/brand/linked");
    fs::create_directories(dir / "new/brand");
    write_bytes(dir / "new/brand/logo.txt", "new logo");

    // copy_dir merges old into new: files only the old folder has are copied, nested ones
    // included, while a file the new folder already has is kept.
    ASSERT_TRUE(copy_dir(dir / "old/brand", dir / "new/brand"));
    EXPECT_EQ(read_bytes(dir / "new/brand/logo.txt"), "new logo") << "the new kit's file wins";
    EXPECT_EQ(read_bytes(dir / "new/brand/mine.txt"), "mine");
    EXPECT_EQ(read_bytes(dir / "new/brand/deep/x.txt"), "deep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "new/brand/linked")));

    // A carried-over folder that is itself a link is not followed.
    fs::create_directory_symlink(dir / "outside", dir / "old/.qm");
    // The source itself is a link, so the call succeeds, copies nothing and does not even create
    // the destination.
    ASSERT_TRUE(copy_dir(dir / "old/.qm", dir / "new/.qm"));
    EXPECT_FALSE(fs::exists(dir / "new/.qm"));
}

// The whole sequence on the download host on loopback.
class KitSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path is in the test's scratch folder; root is where kit, kit.new, kit.old and
        // kit.failed appear.
        paths = KitPaths { .home = dir / "home", .root = dir / "local/Quillmont", .state_file = dir / "data/kit.json",
            .log_file = dir / "data/kit.log" };
        fs::create_directories(dir / "data");
    }

    // One whole run against the fixture's Python and server, reading and updating the fixture's
    // state. The result is true when a new release was put in place and false when the offered
    // release was already there.
    std::expected<bool, std::string> run(bool manual = true)
    {
        return kit_install_or_update(world.python(), paths, state, test::release_key_text(), manual, platform::SystemClock(), world.server.routing());
    }

    // Each test kit's README.md holds its release name, so reading it tells which release is in
    // place.
    std::string installed_release() const { return read_bytes(paths.root / "kit/README.md"); }
    // setup.py's arguments, one run a line.
    std::vector<std::string> setup_runs() const
    {
        std::vector<std::string> lines;
        std::string const text = read_bytes(paths.root / "setup-runs.txt");
        for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    std::vector<std::string> requests() const { return world.server.requests(); }
    std::vector<std::string> log() const { return test::log_lines(paths.log_file); }
    bool leftovers() const
    {
        // Any of these three folders left behind means a run did not finish cleaning up its swap.
        return fs::exists(paths.root / "kit.new") || fs::exists(paths.root / "kit.old") || fs::exists(paths.root / "kit.failed");
    }

    test::ScratchDir dir;
    test::KitWorld world;
    KitPaths paths;
    // Carried from run to run, as a person's saved state would be.
    State state;
};

TEST_F(KitSequence, FirstInstallThenUpdateWithCarryOverAndTheRightSetup)
{
    world.publish(kShaA, test::kit_archive({ .release = "one" }), 1'700'000'000);
    auto const first = run();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first);
    EXPECT_EQ(installed_release(), "one");
    EXPECT_EQ(state.commit, kShaA);
    EXPECT_EQ(state.commit_date, "2026-03-01T10:00:00Z");
    EXPECT_EQ(state.signed_at, 1'700'000'000u);
    EXPECT_TRUE(state.installed_at && state.checked_at);
    // A first install runs setup with dependencies, so without --skip-deps.
    EXPECT_EQ(setup_runs(), std::vector<std::string> { "--non-interactive" }) << "with dependencies";
    EXPECT_EQ(log().back(), std::string("kit ") + kShaA + " installed (4 files, signature checked)");
    EXPECT_FALSE(leftovers());

    // The person's own files in brand and .qm go over to the next release.
    fs::create_directories(paths.root / "kit/brand");
    write_bytes(paths.root / "kit/brand/logo.svg", "mine");
    fs::create_directories(paths.root / "kit/.qm");
    write_bytes(paths.root / "kit/.qm/prefs", "p");

    // Same requirements: setup skips the dependencies.
    world.publish(kShaB, test::kit_archive({ .release = "two" }), 1'700'000'100);
    ASSERT_TRUE(run());
    EXPECT_EQ(installed_release(), "two");
    EXPECT_EQ(read_bytes(paths.root / "kit/brand/logo.svg"), "mine");
    EXPECT_EQ(read_bytes(paths.root / "kit/.qm/prefs"), "p");
    // The requirements match the installed release, so setup gets --skip-deps.
    EXPECT_EQ(setup_runs().back(), "--non-interactive --skip-deps");

    // Changed requirements, then missing on one side: with dependencies.
    world.publish(kShaC, test::kit_archive({ .release = "three", .requirements = "requests==3\n" }), 1'700'000'200);
    ASSERT_TRUE(run());
    EXPECT_EQ(setup_runs().back(), "--non-interactive");
    // The new release ships no requirements file while the installed one has one, so dependencies
    // are installed.
    world.publish(kShaA, test::kit_archive({ .release = "four", .requirements = std::nullopt }), 1'700'000'300);
    ASSERT_TRUE(run());
    EXPECT_EQ(installed_release(), "four");
    EXPECT_EQ(setup_runs().back(), "--non-interactive");
    EXPECT_FALSE(leftovers());
}

// The old kit holds the only copy of the person's brand and .qm files and is deleted after a good
// setup, so a carry-over that fails must stop the update before the swap.
TEST_F(KitSequence, ACarryOverThatFailsRefusesTheUpdateAndKeepsTheInstalledKit)
{
    struct Case {
        char const* what;
        char const* own_file;      // the person's file under kit/
        char const* release_file;  // a file of the new release that stands where the person has a folder
        char const* log_line;
    };
    // In each case the person has a folder where the new release has a file of the same path, so
    // carrying it over fails; the log line starts with the folder whose carry-over failed.
    Case const cases[] = {
        { "the release ships brand as a file", "brand/logo.svg", "vry/brand", "carry-over brand: " },
        { "a folder of .qm collides with a file", ".qm/notes/today.md", "vry/.qm/notes", "carry-over .qm: " },
    };
    world.publish(kShaA, test::kit_archive({ .release = "one" }), 1'700'000'000);
    ASSERT_TRUE(run());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path const own = paths.root / "kit" / c.own_file;
        fs::create_directories(own.parent_path());
        write_bytes(own, "mine");
        // A snapshot of what must stay unchanged: the state and the number of setup runs.
        auto const before = state;
        auto const runs = setup_runs().size();

        world.publish(kShaB, test::kit_archive({ .release = "two", .extra = { test::stored(c.release_file, "theirs") } }), 1'700'000'100);
        // The update is refused with the not-put-in-place text. The installed kit, the person's
        // file and the state are untouched, and no staging folder remains.
        EXPECT_EQ(test::error_of(run()), kNotPutInPlaceText);
        EXPECT_EQ(installed_release(), "one");
        EXPECT_EQ(read_bytes(own), "mine");
        EXPECT_EQ(state.commit, before.commit);
        EXPECT_EQ(state.signed_at, before.signed_at);
        EXPECT_EQ(setup_runs().size(), runs) << "no setup ran";
        EXPECT_TRUE(log().back().starts_with(c.log_line)) << log().back();
        EXPECT_FALSE(leftovers());
        // Clears the person's folders so that the next case starts with only its own collision.
        fs::remove_all(paths.root / "kit/brand");
        fs::remove_all(paths.root / "kit/.qm");
    }
}

TEST_F(KitSequence, TheSameReleaseIsSetUpAgainOnlyWhenAPersonAsks)
{
    world.publish(kShaA, test::kit_archive({}));
    ASSERT_TRUE(run());
    auto const downloads = requests().size();
    auto const runs = setup_runs().size();

    // A manual run for the release already installed fetches only the manifest and runs setup
    // again with dependencies. It returns false, since no new release was put in place.
    auto const manual = run(true);
    ASSERT_TRUE(manual);
    EXPECT_FALSE(*manual);
    EXPECT_EQ(requests().size(), downloads + 1) << "the manifest only";
    EXPECT_EQ(setup_runs().size(), runs + 1);
    EXPECT_EQ(setup_runs().back(), "--non-interactive") << "with dependencies";

    // Clearing checked_at shows that a background run still records when it checked, although it
    // runs nothing.
    state.checked_at.reset();
    auto const background = run(false);
    ASSERT_TRUE(background);
    EXPECT_FALSE(*background);
    EXPECT_EQ(setup_runs().size(), runs + 1) << "nothing runs";
    EXPECT_TRUE(state.checked_at);
}

TEST_F(KitSequence, SigningTimesEqualPassOlderAreRefusedUnlessTheKitWasRemoved)
{
    // The installed release's signing time is the bar. An offer signed at the same time installs;
    // one signed a second earlier is refused and logged.
    world.publish(kShaA, test::kit_archive({ .release = "one" }), 1'000);
    ASSERT_TRUE(run());
    world.publish(kShaB, test::kit_archive({ .release = "two" }), 1'000);
    ASSERT_TRUE(run()) << "an equal time installs";
    EXPECT_EQ(installed_release(), "two");

    world.publish(kShaC, test::kit_archive({ .release = "three" }), 999);
    EXPECT_EQ(test::error_of(run()), kOlderText);
    EXPECT_EQ(installed_release(), "two");
    EXPECT_EQ(state.commit, kShaB);
    EXPECT_EQ(log().back(), std::string("kit ") + kShaC + " refused, nothing installed: signed before the installed release");
    EXPECT_FALSE(leftovers());

    // Without setup.py the kit counts as removed, so any signing time is accepted.
    fs::remove(paths.root / "kit/tools/setup.py");
    ASSERT_TRUE(run()) << "after removal any release installs";
    EXPECT_EQ(installed_release(), "three");
}

TEST_F(KitSequence, RefusedDownloadsLeaveTheInstalledKitAsItWas)
{
    world.publish(kShaA, test::kit_archive({ .release = "one" }));
    ASSERT_TRUE(run());
    auto const before = state;

    // The archive is signed first and then one bit is flipped, so the signature belongs to other
    // bytes.
    std::string tampered = test::kit_archive({ .release = "two" });
    auto const signature = test::sign_kit(tampered, test::trusted_comment(kShaB, 1'800'000'000));
    tampered[tampered.size() / 3] ^= 1;
    world.publish(kShaB, tampered, 0, signature);
    EXPECT_EQ(test::error_of(run()), kRefusedText);
    EXPECT_TRUE(log().back().starts_with(std::string("kit ") + kShaB + " refused, nothing installed: the signature does not match"));

    auto const stranger = test::kit_archive({ .release = "two" });
    // Key "b" signs this one, so it is refused like the tampered archive.
    world.publish(kShaB, stranger, 0, test::sign_kit(stranger, test::trusted_comment(kShaB, 1'800'000'000), "b"));
    EXPECT_EQ(test::error_of(run()), kRefusedText);

    // A properly signed archive with an unsafe path reaches unpacking. The person sees the
    // unpacker's own text, and the log prefixes it with "unpack" and the sha.
    auto const unsafe = test::build_zip({ test::stored("vry/../x", "x") });
    world.publish(kShaB, unsafe, 1'800'000'000);
    EXPECT_EQ(test::error_of(run()), "The kit download holds an unsafe path (vry/../x).");
    EXPECT_EQ(log().back(), std::string("unpack ") + kShaB + ": The kit download holds an unsafe path (vry/../x).");

    auto const no_setup = test::build_zip({ test::stored("vry/README.md", "x") });
    world.publish(kShaB, no_setup, 1'800'000'000);
    EXPECT_EQ(test::error_of(run()), kNotLaidOutText);

    // The manifest still offers kShaB but the archive request answers 404. The log keeps the
    // server's answer while the person sees kDownloadFailedText.
    world.server.answer(world.host, std::string("/kit/vry-") + kShaB + ".zip", quillmont::testing::HttpsTestServer::status("404 Not Found"));
    EXPECT_EQ(test::error_of(run()), kDownloadFailedText);
    EXPECT_EQ(log().back(), std::string("download ") + kShaB + ": the download server answered 404 Not Found");

    EXPECT_EQ(installed_release(), "one");
    EXPECT_EQ(state.commit, before.commit);
    EXPECT_EQ(state.signed_at, before.signed_at);
    EXPECT_FALSE(leftovers());
    EXPECT_FALSE(fs::exists(dir / "local/x"));
}

TEST_F(KitSequence, AFailedSetupOnAnUpdateRestoresTheOldKit)
{
    world.publish(kShaA, test::kit_archive({ .release = "one" }));
    ASSERT_TRUE(run());
    // The new release's setup fails. The old kit is moved back and its setup runs again, with
    // --skip-deps because its requirements did not change.
    world.publish(kShaB, test::kit_archive({ .release = "two", .setup = test::setup_script(1) }), 1'800'000'000);
    EXPECT_EQ(test::error_of(run()), "The kit's setup did not finish.");
    EXPECT_EQ(installed_release(), "one");
    EXPECT_EQ(state.commit, kShaA);
    EXPECT_EQ(setup_runs().back(), "--non-interactive --skip-deps") << "the restored kit is set up again";
    EXPECT_FALSE(leftovers());

    // A first install whose setup fails keeps the new kit in place.
    fs::remove_all(paths.root / "kit");
    State fresh;
    state = fresh;
    EXPECT_EQ(test::error_of(run()), "The kit's setup did not finish.");
    EXPECT_EQ(installed_release(), "two");
    EXPECT_FALSE(state.commit);
}

TEST_F(KitSequence, AnInterruptedSwapIsRepairedAndAnUnreachableHostIsSaidSo)
{
    world.publish(kShaA, test::kit_archive({ .release = "one" }));
    ASSERT_TRUE(run());
    // Simulates a swap cut short: the kit sits in kit.old and a half-filled kit.new remains. The
    // next run repairs this, and since the repaired kit is the offered release it returns false.
    fs::rename(paths.root / "kit", paths.root / "kit.old");
    fs::create_directories(paths.root / "kit.new/half");
    auto const again = run(false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again) << "the repaired kit is the offered release";
    EXPECT_EQ(installed_release(), "one");
    EXPECT_FALSE(leftovers());

    // A 503 on the manifest gives the person kUnreachableText; the log names the step and the
    // server's answer.
    world.server.answer(world.host, "/kit/vry-latest.json", quillmont::testing::HttpsTestServer::status("503 Service Unavailable"));
    EXPECT_EQ(test::error_of(run()), kUnreachableText);
    EXPECT_EQ(log().back(), "release manifest: the download server answered 503 Service Unavailable");
}

}  // namespace
}  // namespace quillmont::kit
