// Toasts: the alert documents the program hands to the notification centre, and the small text
// rules that keep portal-supplied text from ever becoming markup. Everything here keeps no state
// and may run on any thread (the UI thread for alerts, update threads for update notices).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont {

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
// tag. The default goes to the desktop's toast sink; tests may put a recorder in its place.
using ToastShower = std::function<std::expected<void, std::string>(
    std::string const& app_user_model_id, std::string const& xml, std::string const& group, std::optional<std::string> const& tag)>;
void set_toast_shower_for_testing(ToastShower shower);

// Builds the document and shows it in the group "quillmont", with toast_tag of `tag` when a
// non-empty tag is given. Any thread. The first failure on the way is the answer.
[[nodiscard]] std::expected<void, std::string> show_toast(std::string_view title, std::optional<std::string_view> body,
    std::optional<std::string_view> tag, std::string_view launch);

}  // namespace quillmont
