/*
 * Checks how platform::log turns events into file lines. log_line_text flattens one event into a
 * single line of at most kLogLineLimit bytes. A LogFile, while it exists, sends every
 * platform::log call to its path, each line stamped with digits and a space. The file is created
 * with mode 0600 and moved to a ".1" file once it is above kLogRotateAbove. Lines written from
 * many threads at once arrive whole.
 */
#include "platform/log.h"

#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace quillmont {
namespace {

using platform::kLogLineLimit;
using test::read_bytes;
using test::ScratchDir;

// std::getline drops each '\n' and yields no empty line after a final newline, so a file of two
// newline-ended lines gives exactly two entries.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Log, OneEventStaysOneLineWhateverItCarries)
{
    // Fifty bytes past the limit, so the expected text is exactly the first kLogLineLimit bytes.
    std::string const long_ascii(kLogLineLimit + 50, 'a');
    // A three-byte character straddling the limit is left out whole, never cut in half.
    std::string const straddling = std::string(kLogLineLimit - 1, 'b') + "\xE2\x82\xAC" + "tail";
    struct Case {
        std::string text;
        std::string written;
    };
    // Each control byte (newline, carriage return, tab, escape, DEL) becomes one space, so "\r\n"
    // turns into two spaces. The bytes of a valid multibyte character pass through unchanged.
    std::vector<Case> const cases = {
        { "plain text", "plain text" },
        { "two\nlines\r\nand a tab\t", "two lines  and a tab " },
        { "an escape \x1B[31mred\x7F", "an escape  [31mred " },
        { "caf\xC3\xA9 stays", "caf\xC3\xA9 stays" },
        { long_ascii, std::string(kLogLineLimit, 'a') },
        { straddling, std::string(kLogLineLimit - 1, 'b') },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(platform::log_line_text(c.text), c.written);
    }
}

TEST(Log, LinesReachTheFileOnlyWhileItIsOpen)
{
    ScratchDir scratch;
    auto const path = scratch / "quillmont.log";
    // No LogFile is open yet, so this line must not appear; the count of two lines below checks
    // that.
    platform::log("before the file");
    {
        // The file takes lines only inside this scope; once the LogFile is destroyed, "after the
        // file" goes nowhere.
        platform::LogFile file(path);
        platform::log("first event");
        platform::log("second\nevent");
    }
    platform::log("after the file");

    auto const lines = lines_of(read_bytes(path));
    ASSERT_EQ(lines.size(), 2u);
    // The stamp's value is not checked, only that it is digits followed by one space. The newline
    // inside "second\nevent" must come out as a space.
    std::regex const stamped(R"(\d+ (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, stamped)) << lines[0];
    EXPECT_EQ(match[1], "first event");
    ASSERT_TRUE(std::regex_match(lines[1], match, stamped)) << lines[1];
    EXPECT_EQ(match[1], "second event");

    // Only the permission bits are compared: owner read and write, nothing for group or others.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Log, AFullFileIsMovedAsideBeforeTheNextLine)
{
    ScratchDir scratch;
    auto const path = scratch / "quillmont.log";
    auto const older = scratch / "quillmont.log.1";
    test::write_bytes(older, "an older log");
    // A file of exactly kLogRotateAbove bytes is not yet over the limit, so the first line is
    // appended. The second line finds it above the limit, and the file replaces the older ".1"
    // before that line goes into a fresh file.
    test::write_bytes(path, std::string(platform::kLogRotateAbove, 'x'));
    platform::LogFile file(path);

    platform::log("at the limit: kept");
    EXPECT_EQ(read_bytes(older), "an older log");
    platform::log("past the limit: moved");
    auto const moved = read_bytes(older);
    EXPECT_TRUE(moved.starts_with(std::string(platform::kLogRotateAbove, 'x')));
    EXPECT_TRUE(moved.ends_with(" at the limit: kept\n"));
    auto const now = lines_of(read_bytes(path));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now[0].ends_with(" past the limit: moved")) << now[0];
}

TEST(Log, LinesFromManyThreadsNeverMix)
{
    ScratchDir scratch;
    auto const path = scratch / "quillmont.log";
    platform::LogFile file(path);
    std::vector<std::thread> threads;
    // Four threads each write 50 lines, so 200 lines in all, each ending in 200 copies of the
    // thread's own letter.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                platform::log("thread " + std::to_string(t) + " says " + std::string(200, static_cast<char>('a' + t)));
        });
    for (auto& thread : threads)
        thread.join();
    auto const lines = lines_of(read_bytes(path));
    ASSERT_EQ(lines.size(), 200u);
    std::regex const whole(R"(\d+ thread (\d) says ([a-d]{200}))");
    for (auto const& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        // The run of letters must match the thread number ('a' + t), so a line made of two
        // threads' bytes fails even if its length looks right.
        EXPECT_EQ(match[2].str(), std::string(200, static_cast<char>('a' + std::stoi(match[1].str()))));
    }
}

}  // namespace
}  // namespace quillmont
