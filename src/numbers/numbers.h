// The clickable-numbers state: the run's token and each tab view's registered script, plus what
// the numbers need from the tab strip and the side panel, which the start-up hands to
// manage_numbers.
#pragma once

#include "platform/app/app.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmont::numbers {

inline constexpr char kWorld[] = "quillmont-numbers";
inline constexpr char kBinding[] = "__quillmontNumbers";
// A binding payload longer than this is dropped unread.
inline constexpr std::size_t kMaxMessageBytes = 2000;

// The numbers sit below the tab strip and the side panel in the include order (both call into
// them), so what they need from those two is handed in once at start-up. An empty member answers
// nothing and does nothing.
struct NumbersLinks {
    // The label of the active tab, or none.
    std::function<std::optional<std::string>(platform::App&)> active_tab_label;
    // The labels of the tabs whose view has been created, in tab order.
    std::function<std::vector<std::string>(platform::App&)> created_tab_views;
    // Hands a picked choice to the side panel, opening it when needed.
    std::function<void(platform::App&, std::string const& intent, std::optional<std::string> const& number,
        std::optional<std::string> const& email)>
        panel_intent;
};

struct Numbers {
    explicit Numbers(NumbersLinks numbers_links = {}) : links(std::move(numbers_links)) { }

    NumbersLinks const links;  // fixed at registration
    std::once_flag token_made;
    std::string token;  // 24 lower-case hex digits, the same for the whole run, never stored
    std::mutex mutex;
    std::map<std::string, std::string> scripts;  // tab view label -> registered script identifier
};

// Registers the numbers' state with its links to the modules above.
Numbers& manage_numbers(platform::App& app, NumbersLinks links);
Numbers& numbers_state(platform::App& app);
// Made on first use from the system's random generator.
std::string const& numbers_token(platform::App& app);

// The boot template filled in: own domains, binding name, hint flag, style, bundle, stop event.
std::string numbers_script(platform::App& app, bool hint_seen);
std::string numbers_script_with(std::vector<std::string> const& own_domains, bool hint_seen, std::string_view token);
// The product's and the maker's domains, then the portal's host.
std::vector<std::string> own_domains();
std::string stop_event_name(std::string_view token);
std::string stop_script(std::string_view token);

// The texts the boot template carries, built into the program (qm_page_script): the bundle of
// script/, numbers.css as it is and trimmed, and boot.js.
std::string_view numbers_bundle();
std::string_view numbers_css_file();
std::string_view numbers_css();
std::string_view numbers_boot_template();

// What one binding payload asks for.
struct IgnoredMessage {
    friend bool operator==(IgnoredMessage const&, IgnoredMessage const&) = default;
};
struct HintSeenMessage {
    friend bool operator==(HintSeenMessage const&, HintSeenMessage const&) = default;
};
struct IntentMessage {
    std::string intent;  // "call", "text", "save" or "email"
    std::optional<std::string> number;
    std::optional<std::string> email;
    friend bool operator==(IntentMessage const&, IntentMessage const&) = default;
};
using NumbersMessage = std::variant<IgnoredMessage, HintSeenMessage, IntentMessage>;

NumbersMessage read_numbers_message(std::string_view payload);
// "+" and 7 to 15 ASCII digits, the first not "0".
bool is_intent_number(std::string_view value);
// At most 254 bytes, an "@" that is not first with a "." after it, no whitespace, "<" or ">".
bool is_intent_email(std::string_view value);

}  // namespace quillmont::numbers
