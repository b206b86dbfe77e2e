// The toast sink: where the program's toasts go instead of the Windows notification centre.
// Every toast is recorded as Windows would receive it (the toast XML, its tag and group, the
// application user model id of the notifier) so tests can read them back. When the environment
// variable QM_DESKTOP_NOTIFY is "1" and notify-send is on PATH, the toast's title and body also
// go to the desktop's notifications; that is a convenience and never a condition of success.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::platform {

class App;

struct ToastRecord {
    std::string app_user_model_id;
    std::string xml;  // the toast document exactly as the program built it
    std::optional<std::string> tag;  // none when the program set no tag
    std::string group;
};

// The texts a notification shows: the first and second <text> elements of the toast XML,
// with the five predefined XML entities and numeric character references undone.
struct ToastTexts {
    std::string title;
    std::string body;
};
ToastTexts toast_texts(std::string const& xml);

class ToastSink {
public:
    // Any thread. Fails, as loading the document would, when the XML is empty or is not a
    // <toast> element; nothing is recorded then.
    [[nodiscard]] std::expected<void, std::string> show(ToastRecord toast);
    // Any thread: the toasts still kept, oldest first. Like a desktop's notification list, the
    // sink keeps the newest kKeptPerTag toasts of each tag in a group and the newest kKept in
    // all; older ones are dropped, so a long run does not hold every toast it ever showed.
    std::vector<ToastRecord> shown() const;
    static constexpr std::size_t kKeptPerTag = 3;
    static constexpr std::size_t kKept = 20;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<ToastRecord> m_shown;
};

// The App's sink, as the notification centre is the desktop's: registered on first use. Toasts
// are shown from the UI thread and from update threads alike; a thread that may outlive the App
// keeps its own share of the sink.
ToastSink& toast_sink(App& app);
std::shared_ptr<ToastSink> shared_toast_sink(App& app);

// Any thread. Shows `xml` in `sink` as a toast of the notifier for `app_user_model_id`, in
// `group`, with `tag` when one is given.
[[nodiscard]] std::expected<void, std::string> toast_show(ToastSink& sink, std::string const& app_user_model_id,
    std::string const& xml, std::string const& group, std::optional<std::string> const& tag);

}  // namespace quillmont::platform
