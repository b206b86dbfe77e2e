// The program's commands: one compile-time list of names, where each body runs, and the body.
// The access rules in capabilities/*.json name the same commands; a unit test holds the two
// together. To add a command, declare its body in its module and add one line here.
#pragma once

#include "alerts/alerts.h"
#include "kit/commands.h"
#include "main/root_commands.h"
#include "side/panel.h"
#include "signin/listener.h"
#include "tabs/tab_commands.h"
#include "tools/capture_commands.h"
#include "tools/handover.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmont {

enum class RunOn {
    UiThread,  // quick, and needs the UI thread's state as it is now
    Task,      // on the worker pool; the body owns the call and answers it when done
};

// The caller is the one the App resolved for the call; the body still checks it against its rule.
using CommandBody = void (*)(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

struct Command {
    std::string_view name;
    RunOn run_on;
    CommandBody body;
};

inline constexpr std::array kCommands {
    Command { "attention", RunOn::UiThread, attention_command },
    Command { "bar", RunOn::Task, tabs::bar_command },
    Command { "capture", RunOn::Task, tools::capture_command },
    Command { "capture_out", RunOn::Task, tools::capture_out_command },
    Command { "capture_piece", RunOn::Task, tools::capture_piece_command },
    Command { "capture_result", RunOn::Task, tools::capture_result_command },
    Command { "capture_take", RunOn::Task, tools::capture_take_command },
    Command { "kit_connect", RunOn::Task, kit::kit_connect_command },
    Command { "kit_install", RunOn::Task, kit::kit_install_command },
    Command { "kit_install_python", RunOn::Task, kit::kit_install_python_command },
    Command { "kit_remove", RunOn::Task, kit::kit_remove_command },
    Command { "kit_status", RunOn::Task, kit::kit_status_command },
    Command { "notify", RunOn::UiThread, alerts::notify_command },
    Command { "panel", RunOn::Task, side::panel_command },
    Command { "return_listen", RunOn::UiThread, signin::return_listen_command },
    Command { "sign_in_listen", RunOn::UiThread, signin::sign_in_listen_command },
    Command { "start_path", RunOn::UiThread, start_path_command },
    Command { "tab", RunOn::Task, tabs::tab_command },
};

namespace command_index {

inline constexpr std::size_t kLongestName = std::ranges::max(kCommands, {}, [](Command const& c) { return c.name.size(); }).name.size();
// A lookup picks the names of the asked length, then compares with at most this many of them.
inline constexpr std::size_t kPerLength = 3;
inline constexpr std::size_t kNone = kCommands.size();

consteval auto by_length()
{
    std::array<std::array<std::size_t, kPerLength>, kLongestName + 1> table {};
    for (auto& row : table)
        row.fill(kNone);
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        auto& row = table[kCommands[i].name.size()];
        auto free = std::ranges::find(row, kNone);
        // More names of one length than kPerLength stops the build here.
        if (free == row.end())
            throw "too many command names of one length";
        *free = i;
    }
    return table;
}

inline constexpr auto kByLength = by_length();

}  // namespace command_index

// The command of that exact name, if the program has one.
constexpr Command const* find_command(std::string_view name)
{
    using namespace command_index;
    if (name.size() > kLongestName)
        return nullptr;
    for (std::size_t i : kByLength[name.size()])
        if (i != kNone && kCommands[i].name == name)
            return &kCommands[i];
    return nullptr;
}

}  // namespace quillmont
