#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/log.h"

#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillmont::platform {
namespace {

using TempFolder = test::ScratchDir;

TEST(ReadWhole, AbsentIsNoneUnreadableIsAnErrorBytesComeBackExactly)
{
    TempFolder folder;
    auto absent = read_whole(folder.path() / "missing.json");
    ASSERT_TRUE(absent) << absent.error().text();
    EXPECT_FALSE(absent->has_value());

    auto not_a_file = read_whole(folder.path());
    ASSERT_FALSE(not_a_file);
    EXPECT_NE(not_a_file.error().text().find(folder.path().string()), std::string::npos) << not_a_file.error().text();

    for (std::string const& bytes : { std::string(), std::string("a\0b\r\n\xff", 6), std::string(200'000, 'x') }) {
        SCOPED_TRACE(bytes.size());
        auto const file = folder.path() / "data.bin";
        ASSERT_TRUE(write_file_whole(file, bytes));
        auto read = read_whole(file);
        ASSERT_TRUE(read) << read.error().text();
        ASSERT_TRUE(read->has_value());
        EXPECT_TRUE(**read == bytes);
    }

    // The system's process files report a size of 0 and are read to their end all the same.
    ASSERT_EQ(std::filesystem::file_size("/proc/self/stat"), 0u);
    auto const stat = read_whole("/proc/self/stat");
    ASSERT_TRUE(stat && *stat);
    EXPECT_TRUE((*stat)->starts_with(std::to_string(::getpid()) + " (")) << **stat;
}

// A reader that refuses a file past a length reads no more of it than one byte past that length.
TEST(ReadWhole, ALimitedReadStopsAtItsLimit)
{
    TempFolder folder;
    auto const file = folder.path() / "data.bin";
    ASSERT_TRUE(write_file_whole(file, std::string(200'000, 'x')));
    struct Case {
        std::filesystem::path file;
        std::size_t limit;
        std::size_t read;
    };
    for (auto const& c : { Case { file, 0, 0 }, Case { file, 1, 1 }, Case { file, 65'537, 65'537 }, Case { file, 199'999, 199'999 },
             Case { file, 200'000, 200'000 }, Case { file, 200'001, 200'000 } }) {
        SCOPED_TRACE(c.file.string() + " up to " + std::to_string(c.limit));
        auto read = read_whole(c.file, c.limit);
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->size(), c.read);
    }
}

// The folder's own events, in order: (event mask, name; empty for the folder itself).
class FolderEvents {
public:
    explicit FolderEvents(std::filesystem::path const& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_OPEN);
    }
    ~FolderEvents() { ::close(m_fd); }

    std::vector<std::pair<std::uint32_t, std::string>> take()
    {
        std::vector<std::pair<std::uint32_t, std::string>> events;
        alignas(inotify_event) char buffer[65536];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + n;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                events.emplace_back(event->mask, event->len ? std::string(event->name) : std::string());
                at += sizeof(inotify_event) + event->len;
            }
        return events;
    }

private:
    int m_fd;
};

TEST(SaveWhole, FlushesTheFolderAfterTheRename)
{
    TempFolder folder;
    auto const file = folder.path() / "settings.json";
    for (bool through_given_temporary : { true, false }) {
        SCOPED_TRACE(through_given_temporary);
        FolderEvents events(folder.path());
        auto saved = through_given_temporary ? save_whole_via(file, folder.path() / "settings.json.tmp", "{}", 0600)
                                             : write_file_whole(file, "{}", 0600);
        ASSERT_TRUE(saved) << saved.error();
        auto const seen = events.take();
        auto renamed = std::find_if(seen.begin(), seen.end(), [](auto const& event) {
            return (event.first & IN_MOVED_TO) && event.second == "settings.json";
        });
        ASSERT_NE(renamed, seen.end());
        // Flushing a folder takes a descriptor of the folder itself: it is opened after the rename.
        EXPECT_NE(std::find_if(renamed, seen.end(),
                      [](auto const& event) { return (event.first & IN_OPEN) && (event.first & IN_ISDIR) && event.second.empty(); }),
            seen.end());
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "{}");
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
    }
    // Only the file itself is left: no temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1);
}

// A flush of the folder that fails once the rename has put the new file in place must not turn
// a save that happened into a failure: its caller would skip what follows a save (the kit's log
// line) and tell the person that nothing was written.
TEST(SaveWhole, AFolderFlushThatFailsAfterTheRenameIsLoggedAndTheSaveStands)
{
    TempFolder folder;
    TempFolder logs;
    auto const file = folder.path() / "vry.json";
    auto const temporary = folder.path() / "vry.json.qm-new";
    {
        std::ofstream(file) << "old";
    }
    std::string seen_at_flush;
    FolderFlush const failing = [&](std::filesystem::path const& flushed) -> std::expected<void, FileFailure> {
        seen_at_flush = test::read_bytes(file);
        return std::unexpected(FileFailure { "flushing the folder", flushed, "Input/output error" });
    };
    {
        LogFile log_file(logs.path() / "quillmont.log");
        auto const saved = save_whole_through(file, temporary, "new", 0600, OnFailedRename::RemoveTemporary, failing);
        EXPECT_TRUE(saved) << saved.error().text();
    }
    EXPECT_EQ(seen_at_flush, "new") << "the flush comes after the rename";
    EXPECT_EQ(test::read_bytes(file), "new");
    EXPECT_FALSE(std::filesystem::exists(temporary));
    auto const logged = test::read_bytes(logs.path() / "quillmont.log");
    EXPECT_NE(logged.find(" saved " + file.string() + ", but flushing the folder " + folder.path().string() + ": Input/output error"),
        std::string::npos)
        << logged;
}

}  // namespace
}  // namespace quillmont::platform
