// The browser as a child process: started without a shell in its own process group, with the
// DevTools pipe on its descriptors 3 (commands in) and 4 (answers and events out).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace quillmont::platform::cdp {

struct BrowserProcess {
    int pid { -1 };           // also the id of its process group
    int to_browser { -1 };    // our end of its fd 3
    int from_browser { -1 };  // our end of its fd 4
};

// Starts `program` with `args`; its stdout and stderr go to `log_path` (Chromium is noisy and a
// pipe nobody reads would stall it). Ignores SIGPIPE in this process: a browser that dies must
// show as a failed write, not end the program.
[[nodiscard]] std::expected<BrowserProcess, std::string> spawn_browser(
    std::string const& program, std::vector<std::string> const& args, std::string const& log_path);

// Waits at most `limit` for the process to end and reaps it. True when it ended.
bool wait_for_exit(int pid, std::chrono::milliseconds limit);

// Kills the whole process group (renderers and helpers too) and reaps the leader.
void kill_process_group(int pid);

}  // namespace quillmont::platform::cdp
