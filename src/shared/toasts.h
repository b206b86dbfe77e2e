// Toasts: the alert documents the program hands to the notification centre, and the small text
// rules that keep portal-supplied text from ever becoming markup. Everything here may run on any
// thread (the UI thread for alerts, update threads for update notices).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmont::platform {
class App;
}  // namespace quillmont::platform

namespace quillmont::shared {

inline constexpr char kToastGroup[] = "quillmont";
inline constexpr std::size_t kToastTitleChars = 120;
inline constexpr std::size_t kToastBodyChars = 300;

// The text made safe inside XML text and attribute values: control characters other than line
// feed (U+0000-U+0009, U+000B-U+001F, U+007F-U+009F) are dropped, then & < > " ' become entities.
// Bytes that are not UTF-8 become U+FFFD, since an XML reader refuses the whole document for one.
std::string xml_escape(std::string_view text);

// The tag given to the notification centre: a tag of at most 60 characters as it is; a longer one
// becomes its first 50 characters and a 32-bit hash of all its bytes as 8 lower-case hex digits,
// so two long tags that share a prefix still replace only their own toasts.
std::string toast_tag(std::string_view tag);

// The toast document: the title cut to 120 characters, the body to 300 (and left out when it
// holds only white space), every text escaped.
std::string toast_xml(std::string_view title, std::optional<std::string_view> body, std::string_view launch);

// What shows a finished toast: the notifier's application id, the document, the group and the
// tag.
using ToastShower = std::function<std::expected<void, std::string>(
    std::string const& app_user_model_id, std::string const& xml, std::string const& group, std::optional<std::string> const& tag)>;

// The shower into the App's toast sink, the desktop's notification centre.
ToastShower desktop_toast_shower(platform::App& app);

// How the App shows its toasts. Fixed once made, so any thread may show through it. The App's own
// is registered with the desktop's shower on first use; a test registers one with its recorder
// before the first toast.
class Toasts {
public:
    explicit Toasts(ToastShower shower) : m_shower(std::move(shower)) { }

    // Builds the document and shows it in the group "quillmont", with toast_tag of `tag` when a
    // non-empty tag is given. The first failure on the way is the answer.
    [[nodiscard]] std::expected<void, std::string> show(std::string_view title, std::optional<std::string_view> body,
        std::optional<std::string_view> tag, std::string_view launch) const;

private:
    ToastShower m_shower;
};

// The App's Toasts, with a share in their life for a thread that may outlive the App.
std::shared_ptr<Toasts const> shared_toasts(platform::App& app);

// Shows a toast through the App's Toasts. Any thread that holds the App.
[[nodiscard]] std::expected<void, std::string> show_toast(platform::App& app, std::string_view title,
    std::optional<std::string_view> body, std::optional<std::string_view> tag, std::string_view launch);

}  // namespace quillmont::shared
