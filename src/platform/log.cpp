/*
 * Every line passes through one process-wide sink: log cleans the text, then under the sink's
 * mutex prints it to stderr and, while a LogFile is registered, hands it to that file. LogFile
 * claims and releases the sink under the same lock, so no line reaches a file that is being
 * destroyed.
 */
#include "platform/log.h"

#include "platform/app/fatal.h"
#include "platform/files/append_line.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace quillmont::platform {

namespace {

// Both members are trivially destructible, so a line logged by a thread still running while the
// process exits finds them intact.
struct Sink {
    std::mutex mutex;
    LogFile* file = nullptr;
};

// constinit sets the sink up before any dynamic initializer runs, so a line logged from a static
// constructor already finds it ready.
constinit Sink g_sink;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void rotate_log_above(std::filesystem::path const& path, std::uintmax_t limit)
{
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    if (error || size <= limit)
        return;
    auto older = path;
    older.replace_extension("log.1");
    std::filesystem::rename(path, older, error);
}

}  // namespace

std::string log_line_text(std::string_view text)
{
    if (text.size() > kLogLineLimit) {
        // The text is longer than the limit, so text[cut] exists. Stepping back over continuation
        // bytes stops on the lead byte of the character that straddles the limit, and that
        // character is dropped whole: a 3-byte character at bytes 999..1001 leaves 999 bytes.
        auto cut = kLogLineLimit;
        while (cut > 0 && is_continuation(text[cut]))
            --cut;
        text = text.substr(0, cut);
    }
    std::string line(text);
    for (auto& c : line) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
    }
    return line;
}

void log(std::string_view text)
{
    auto const line = log_line_text(text);
    std::lock_guard lock(g_sink.mutex);
    std::fprintf(stderr, "quillmont: %s\n", line.c_str());
    if (g_sink.file)
        g_sink.file->write_line(line);
}

LogFile::LogFile(std::filesystem::path path)
    : m_path(std::move(path))
{
    bool taken = false;
    {
        std::lock_guard lock(g_sink.mutex);
        taken = g_sink.file != nullptr;
        if (!taken)
            g_sink.file = this;
    }
    // fatal is called only after the lock is released, so it never runs while holding the sink's
    // mutex.
    if (taken)
        fatal("a second log file was opened while one is open");
}

LogFile::~LogFile()
{
    std::lock_guard lock(g_sink.mutex);
    g_sink.file = nullptr;
}

void append_log_line(std::filesystem::path const& path, std::int64_t unix_seconds, std::string_view line)
{
    rotate_log_above(path, kLogRotateAbove);
    auto text = std::to_string(unix_seconds) + " ";
    text += line;
    text += '\n';
    (void)append_to_file(path, text, 0600);  // there is nowhere left to report it
}

void LogFile::write_line(std::string_view line)
{
    auto const now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    append_log_line(m_path, now, line);
}

}  // namespace quillmont::platform
