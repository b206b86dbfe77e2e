// Unpacking archives under limits: archives are written byte by byte at test time (and one by
// the zip tool), then planned and unpacked into a scratch folder.
#include "platform/files/file_names.h"
#include "platform/files/zip_read.h"

#include "tests/unit/support/scratch.h"
#include "tests/unit/support/zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quillmont::platform {
namespace {

using test::build_zip;
using test::deflated;
using test::folder;
using test::read_bytes;
using test::ScratchDir;
using test::stored;
using test::ZipEntry;

namespace fs = std::filesystem;

// The tests probe each limit at its bound and one past it: names of up to 400 bytes, up to 10,000
// files, and a declared total of up to 256 MiB (256u << 20 = 268,435,456 bytes).
constexpr ZipLimits kLimits { .max_name_bytes = 400, .max_files = 10'000, .max_total_bytes = 256u << 20 };

// Builds the top folder entry followed by `count` one-byte files named kit/f/0.md, kit/f/1.md and
// so on, so the last file is kit/f/(count-1).md.
std::vector<ZipEntry> numbered_files(std::size_t count)
{
    // The folder entry is not counted as a file, so numbered_files(10'000) sits exactly at
    // max_files, and 10,001 is refused at kit/f/10000.md.
    std::vector<ZipEntry> entries { folder("kit/") };
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(stored("kit/f/" + std::to_string(i) + ".md", "x"));
    return entries;
}

// A file declaring `size` bytes whose few stored bytes are never reached: the plan refuses first.
ZipEntry declaring(std::string name, std::uint64_t size)
{
    // The plan adds up declared sizes rather than content, so an empty body is enough to push the
    // total past max_total_bytes.
    return deflated(std::move(name), "", size);
}

TEST(ZipRead, UnpacksBelowTheTopFolder)
{
    ScratchDir dir;
    std::string const archive = build_zip({
        folder("kit/"),
        stored("kit/README.md", "read me\n"),
        folder("kit/tools/"),
        stored("kit/tools/setup.py", "print('hi')\n", 0100755),
        stored("kit/tools/data.bin", std::string("\0\1\2", 3), 0100600),
        deflated("kit/deep/er/x.txt", "eleven byte", 11),
    });
    // The archive's top folder "kit" is removed from every name, so kit/README.md lands at
    // kit.new/README.md.
    auto const unpacked = zip_read(archive, dir / "kit.new", kLimits);
    ASSERT_TRUE(unpacked) << zip_failure_text(unpacked.error());
    EXPECT_EQ(unpacked->top_folder, "kit");
    // Folder entries are not counted: kit/, kit/tools/ and the implied deep/er/ are left out,
    // leaving four files.
    EXPECT_EQ(unpacked->files, 4u);
    // The byte count is the sum of the unpacked sizes: 8 for README.md, 12 for setup.py, 3 for
    // data.bin and 11 for x.txt, which is 34.
    EXPECT_EQ(unpacked->bytes, 8u + 12u + 3u + 11u);
    EXPECT_EQ(read_bytes(dir / "kit.new/README.md"), "read me\n");
    EXPECT_EQ(read_bytes(dir / "kit.new/tools/data.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(read_bytes(dir / "kit.new/deep/er/x.txt"), "eleven byte");
    EXPECT_FALSE(fs::exists(dir / "kit.new/kit"));

    // Only the owner's execute bit comes from the archive.
    auto mode = [&](char const* path) { return fs::status(dir / path).permissions(); };
    // Mode 0100755 asks for execute for everyone, but only the owner gets it.
    EXPECT_NE(mode("kit.new/tools/setup.py") & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(mode("kit.new/tools/setup.py") & (fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);
    // An entry stored without a mode ends up with no execute bit.
    EXPECT_EQ(mode("kit.new/README.md") & fs::perms::owner_exec, fs::perms::none);
    // Mode 0100600 carries no execute bit, and the file stays readable by its owner.
    EXPECT_NE(mode("kit.new/tools/data.bin") & fs::perms::owner_read, fs::perms::none);
}

TEST(ZipRead, UnpacksWhatTheZipToolWrites)
{
    ScratchDir dir;
    fs::create_directories(dir / "src/kit/bin");
    test::write_bytes(dir / "src/kit/bin/run", "#!/bin/sh\n");
    // Replacing the permissions with owner_all sets the execute bit that the zip tool records in
    // the entry's mode.
    fs::permissions(dir / "src/kit/bin/run", fs::perms::owner_all);
    test::write_bytes(dir / "src/kit/notes.md", std::string(5000, 'n'));
    // The tool runs in src, so ../kit.zip lands in the scratch folder itself, and -r also stores
    // the folder entries kit/ and kit/bin/.
    ASSERT_EQ(test::run_tool({ "zip", "-q", "-r", "../kit.zip", "kit" }, dir / "src"), 0) << "zip must be installed";

    auto const unpacked = zip_read(read_bytes(dir / "kit.zip"), dir / "out", kLimits);
    ASSERT_TRUE(unpacked) << zip_failure_text(unpacked.error());
    // Only run and notes.md count, because the folder entries the tool writes are left out.
    EXPECT_EQ(unpacked->files, 2u);
    EXPECT_EQ(read_bytes(dir / "out/notes.md"), std::string(5000, 'n'));
    EXPECT_NE(fs::status(dir / "out/bin/run").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(ZipRead, RefusedArchives)
{
    ZipEntry encrypted = stored("kit/secret.md", "x");
    // Bit 0 of the general-purpose flags marks an entry as encrypted in the zip format.
    encrypted.flags |= 1;
    ZipEntry bad_crc = stored("kit/a.md", "abc");
    // Flipping the lowest bit of the stored CRC makes it disagree with the content "abc" while the
    // sizes still match.
    bad_crc.crc ^= 1;

    // The size cases are worked this way: "kit/" plus 397 bytes is a 401-byte name; 200 MiB plus
    // 56 MiB plus one byte is one byte past the total; and 0xFFFFFFF0 is past 256 MiB on its own.
    struct Case {
        char const* name;
        std::string archive;
        ZipProblem problem;
        std::string entry;  // the name the failure carries, when it carries one
    } const cases[] = {
        { "not a zip", "PK\3\4 certainly not an archive at all", ZipProblem::NotAZip, "" },
        { "no bytes", "", ZipProblem::NotAZip, "" },
        { "no entries", build_zip({}), ZipProblem::Empty, "" },
        { "kit/ alone", build_zip({ folder("kit/") }), ZipProblem::Empty, "" },
        { "kit/../x", build_zip({ stored("kit/../x", "x") }), ZipProblem::UnsafePath, "kit/../x" },
        { "kit/./x", build_zip({ stored("kit/./x", "x") }), ZipProblem::UnsafePath, "kit/./x" },
        { "empty component", build_zip({ stored("kit//x", "x") }), ZipProblem::UnsafePath, "kit//x" },
        { "kit/CON.md", build_zip({ stored("kit/CON.md", "x") }), ZipProblem::UnsafePath, "kit/CON.md" },
        { "kit/lpt1", build_zip({ stored("kit/lpt1", "x") }), ZipProblem::UnsafePath, "kit/lpt1" },
        { "trailing dot", build_zip({ stored("kit/a.", "x") }), ZipProblem::UnsafePath, "kit/a." },
        { "/abs", build_zip({ stored("/abs", "x") }), ZipProblem::UnsafePath, "/abs" },
        { "a\\b", build_zip({ stored("kit/a\\b", "x") }), ZipProblem::UnsafePath, "kit/a\\b" },
        { "a:b", build_zip({ stored("kit/a:b", "x") }), ZipProblem::UnsafePath, "kit/a:b" },
        { "control character", build_zip({ stored("kit/a\x01", "x") }), ZipProblem::UnsafePath, "kit/a\x01" },
        { "401-byte name", build_zip({ stored("kit/" + std::string(397, 'n'), "x") }), ZipProblem::UnsafePath,
            "kit/" + std::string(397, 'n') },
        { "two top folders", build_zip({ stored("kit/a.md", "x"), stored("other/b.md", "x") }), ZipProblem::NotLaidOut,
            "other/b.md" },
        { "a second top folder entry", build_zip({ stored("kit/a.md", "x"), folder("other/") }), ZipProblem::NotLaidOut,
            "other/" },
        { "a file alone", build_zip({ stored("a.md", "x") }), ZipProblem::NotLaidOut, "a.md" },
        { "a file beside the top folder", build_zip({ folder("kit/"), stored("kit", "x") }), ZipProblem::NotLaidOut, "kit" },
        { "an encrypted entry", build_zip({ folder("kit/"), encrypted }), ZipProblem::UnexpectedEntry, "kit/secret.md" },
        { "a link entry", build_zip({ folder("kit/"), stored("kit/link", "/etc/passwd", 0120777) }),
            ZipProblem::UnexpectedEntry, "kit/link" },
        { "10,001 files", build_zip(numbered_files(10'001)), ZipProblem::TooBig, "kit/f/10000.md" },
        { "a declared total past 256 MiB",
            build_zip({ declaring("kit/a", 200u << 20), declaring("kit/b", (56u << 20) + 1) }), ZipProblem::TooBig,
            "kit/b" },
        { "one entry past 256 MiB", build_zip({ declaring("kit/a", 0xFFFFFFF0u) }), ZipProblem::TooBig, "kit/a" },
        { "declares 10 bytes, inflates to 11", build_zip({ deflated("kit/a", "eleven byte", 10) }),
            ZipProblem::NotWhatItSays, "kit/a" },
        { "declares 12 bytes, inflates to 11", build_zip({ deflated("kit/a", "eleven byte", 12) }),
            ZipProblem::NotWhatItSays, "kit/a" },
        { "a wrong checksum", build_zip({ bad_crc }), ZipProblem::Damaged, "kit/a.md" },
        // Which of the two is meant, and with which mode, cannot be told: the second would be
        // written over the first, keeping the first one's mode.
        { "one name twice, executable the second time",
            build_zip({ stored("kit/run", "one"), stored("kit/run", "two", 0100755) }), ZipProblem::RepeatedName, "kit/run" },
        { "one name twice, through a folder entry",
            build_zip({ stored("kit/a/b", "x"), folder("kit/a/"), stored("kit/a/b", "x") }), ZipProblem::RepeatedName, "kit/a/b" },
        { "one name as UTF-8 and as code page 437",
            build_zip({ stored("kit/caf\xc3\xa9", "x"), stored("kit/caf\x82", "x") }), ZipProblem::RepeatedName, "kit/caf\xc3\xa9" },
    };
    // Each case gets a fresh scratch folder, so a partial unpack from one case cannot affect the
    // next.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto const result = zip_read(c.archive, dir / "kit.new", kLimits);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().problem, c.problem) << zip_failure_text(result.error());
        // Whole-archive failures such as NotAZip and Empty carry an empty name.
        EXPECT_EQ(result.error().name, c.entry);
        // Every refusal of the first pass comes before anything is written.
        if (c.problem != ZipProblem::NotWhatItSays && c.problem != ZipProblem::Damaged) {
            // NotWhatItSays and Damaged are found only when an entry is inflated and checked,
            // after writing into the target has begun, so the target folder may exist for those
            // two.
            EXPECT_FALSE(fs::exists(dir / "kit.new"));
        }
        // Nothing ever lands beside the target.
        std::vector<fs::path> beside;
        // Only the scratch folder's top level is checked, so no temporary or half-written sibling
        // may remain whether or not the unpack succeeded.
        for (auto const& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename() != "kit.new")
                beside.push_back(entry.path());
        }
        EXPECT_TRUE(beside.empty());
    }
}

TEST(ZipRead, LimitsLetTheLastAllowedThrough)
{
    // Exactly max_files files passes the plan.
    auto const plan = zip_plan(build_zip(numbered_files(10'000)), kLimits);
    ASSERT_TRUE(plan) << zip_failure_text(plan.error());
    EXPECT_EQ(plan->files.size(), 10'000u);

    // 200 MiB plus 56 MiB equals max_total_bytes, so the total limit includes its bound.
    auto const full = zip_plan(build_zip({ declaring("kit/a", 200u << 20), declaring("kit/b", 56u << 20) }), kLimits);
    ASSERT_TRUE(full) << zip_failure_text(full.error());
    EXPECT_EQ(full->declared_total, 256u << 20);

    // The limit counts the whole archive name, top folder included: "kit/" plus 396 bytes is 400.
    auto const long_name = zip_plan(build_zip({ stored("kit/" + std::string(396, 'n'), "x") }), kLimits);
    EXPECT_TRUE(long_name) << "a 400-byte name passes";

    ScratchDir dir;
    auto const unpacked = zip_read(build_zip(numbered_files(10'000)), dir / "t", kLimits);
    ASSERT_TRUE(unpacked) << zip_failure_text(unpacked.error());
    EXPECT_EQ(unpacked->files, 10'000u);
    // Numbering starts at 0, so 9999.md is the last of the 10,000 files.
    EXPECT_EQ(read_bytes(dir / "t/f/9999.md"), "x");
}

TEST(ZipRead, NamesAreUtf8ElseCodePage437)
{
    ScratchDir dir;
    // 0x81 is ü and 0xE1 is ß in code page 437; neither byte can start valid UTF-8 here.
    std::string const archive = build_zip({
        stored("kit/gr\xE1\x81n.md", "cp437"),
        stored("kit/gr\xC3\xBC\xC3\x9F.md", "utf-8"),
    });
    auto const unpacked = zip_read(archive, dir / "t", kLimits);
    ASSERT_TRUE(unpacked) << zip_failure_text(unpacked.error());
    // The code page 437 name is written out as UTF-8: E1 becomes ß (C3 9F) and 81 becomes ü (C3
    // BC), giving "grßün.md".
    EXPECT_EQ(read_bytes(dir / "t/gr\xC3\x9F\xC3\xBCn.md"), "cp437");
    // A name that is already valid UTF-8 is kept byte for byte.
    EXPECT_EQ(read_bytes(dir / "t/gr\xC3\xBC\xC3\x9F.md"), "utf-8");

    // Names are judged after decoding: 0xFF reads as a no-break space, which is not the
    // blank a name may not end in.
    auto const plan = zip_plan(build_zip({ stored("kit/a\xFF", "x") }), kLimits);
    ASSERT_TRUE(plan) << zip_failure_text(plan.error());
    // The top folder is removed before the name is split, so component 0 is the file name itself,
    // and 0xFF has been decoded to U+00A0 (C2 A0).
    EXPECT_EQ(plan->files[0].components[0], "a\xC2\xA0");
}

TEST(ZipRead, TargetIsReplacedAndNeverLeft)
{
    ScratchDir dir;
    // The old content under the target must not survive the unpack or be merged with the new
    // files.
    fs::create_directories(dir / "target/old");
    test::write_bytes(dir / "target/old/stale.md", "stale");
    fs::create_directories(dir / "elsewhere");
    // A link named as the target tests whether the unpack writes through the link or replaces it.
    fs::create_symlink(dir / "elsewhere", dir / "linked");

    std::string const archive = build_zip({ stored("kit/a/b.md", "new") });
    auto const replaced = zip_read(archive, dir / "target", kLimits);
    ASSERT_TRUE(replaced) << zip_failure_text(replaced.error());
    // The whole folder is replaced, so old/stale.md is removed even though the archive never names
    // it.
    EXPECT_FALSE(fs::exists(dir / "target/old"));
    EXPECT_EQ(read_bytes(dir / "target/a/b.md"), "new");

    // A target that is a link to another folder: the link goes, the folder it named is untouched.
    auto const through_link = zip_read(archive, dir / "linked", kLimits);
    ASSERT_TRUE(through_link) << zip_failure_text(through_link.error());
    // After the unpack, "linked" is a real folder holding the unpacked files.
    EXPECT_FALSE(fs::is_symlink(dir / "linked"));
    // Nothing was written through the link into the folder it pointed to.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(FileNames, SafeFileNameTable)
{
    struct Case {
        char const* name;
        bool safe;
    } const cases[] = {
        { "", false }, { ".", false }, { "..", false }, { "a.", false }, { "a ", false }, { "a:b", false },
        { "nul", false }, { "Nul.txt", false }, { "LPT9", false }, { "con.tar.gz", false }, { "a<b", false },
        { "a\"b", false }, { "a|b", false }, { "a?b", false }, { "a*b", false }, { "a\\b", false }, { "a/b", false },
        { "a\tb", false }, { "a\x7f", false }, { "a\xC2\x85", false },  // U+0085, a C1 control
        { "COM0", true }, { "COM10", true }, { "CONSOLE", true }, { ".qm", true }, { "my-skill", true },
        { "a\xC2\xA0", true }, { "\xC3\xBC.md", true }, { ".hidden", true }, { "a b", true },
    };
    // Reserved device names are refused in any case and with any extension ("Nul.txt",
    // "con.tar.gz"), but COM0, COM10 and CONSOLE are allowed. Controls are judged by code point,
    // so C2 85 is refused while C2 A0 is allowed.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_file_name(c.name), c.safe);
    }
    EXPECT_TRUE(is_reserved_device_name("CON"));
    // is_reserved_device_name matches only the upper-case spelling, so refusing "nul" above
    // depends on safe_file_name handling case on its own.
    EXPECT_FALSE(is_reserved_device_name("con"));
}

}  // namespace
}  // namespace quillmont::platform
