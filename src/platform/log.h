// The program's log: one line per event that a person or a maintainer may need to know about
// (a failure the program recovered from, a request it refused, a helper that did not start).
//
// Every line goes to stderr as "quillmont: <text>" and, while a LogFile is open, to that file as
// "<unix seconds> <text>". A line is clipped to kLogLineLimit bytes and control characters
// become blanks, so one event stays one line whatever an outside text carries.
//
// Never pass a secret: no key, token, password, cookie or sign-in address with its query. The
// caller knows what is secret; this function cannot tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmont::platform {

inline constexpr std::size_t kLogLineLimit = 1000;
// The log file is moved aside (name.1, replacing an older one) when it passes this size, so at
// most the current file and one older one exist.
inline constexpr std::uintmax_t kLogRotateAbove = 512 * 1024;

// Any thread. Never fails: a line that cannot be written is dropped.
void log(std::string_view text);

// The text as it is written: clipped on a character boundary, control characters replaced.
std::string log_line_text(std::string_view text);

// The writer of every log file the program keeps (this log's file, the kit's log): moves the file
// aside once it is past kLogRotateAbove (to the name with the extension "log.1"; a log that
// cannot be moved keeps growing), then appends "<unix seconds> <line>" and a line feed,
// creating the file readable by the owner only. The file is opened for this one line. The caller
// has made `line` one line, and takes care that one writer appends to a file at a time. Never
// fails: a line that cannot be written is dropped.
void append_log_line(std::filesystem::path const& path, std::int64_t unix_seconds, std::string_view line);

// Sends the log's lines to `path` too for as long as it lives (the file is created readable by
// the owner only; it is opened for each line, so it may be moved or deleted meanwhile).
//
// The sink is process-wide because the edges that log most (the DevTools reader thread, the
// instance listener, the desktop helpers) run far from any App, and handing them one only to
// report a failure would tie the platform's leaves to it. The program's start opens one before it
// starts a thread and closes it after the last has ended; at most one is open at a time.
class LogFile {
public:
    explicit LogFile(std::filesystem::path path);
    ~LogFile();
    LogFile(LogFile const&) = delete;
    LogFile& operator=(LogFile const&) = delete;

    // Called with the sink's lock held.
    void write_line(std::string_view line);

private:
    std::filesystem::path m_path;
};

}  // namespace quillmont::platform
