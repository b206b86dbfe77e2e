// What the person's browser sends back to a loopback listener after a sign-in or an account
// connection, and what the listener answers. Pure: the listener thread does the reading and the
// writing, this decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::signin {

enum class ReturnMode { SignIn, Connection };

inline constexpr std::size_t kReturnHeadLimit = 8192;
// 24 random bytes as lowercase hex.
inline constexpr std::size_t kReturnStateBytes = 24;

enum class ReturnAnswer {
    NotFound,   // "404 Not Found": the listener keeps waiting
    SignedIn,   // 302 to the portal's "/auth/app-return?done=1"
    Connected,  // 302 to the portal's "/auth/app-return?done=connect"
};

struct ReturnVerdict {
    ReturnAnswer answer { ReturnAnswer::NotFound };
    // Sign-in: the code and, when it is a valid token, the flow id.
    std::string code;
    std::optional<std::string> flow_id;
    // Connection: the portal path to open, when the browser named a safe one.
    std::optional<std::string> next;
    bool operator==(ReturnVerdict const&) const = default;
};

// Judges one request head (through its blank line) for the listener on `port` with `state`.
ReturnVerdict judge_return_request(std::string_view head, std::uint16_t port, std::string_view state, ReturnMode mode);

// The whole answer for the browser, headers only. `portal_origin` is "https://" and the portal's host.
std::string return_answer_text(ReturnAnswer answer, std::string_view portal_origin);

// The portal path that finishes a sign-in in the tab that started it.
std::string returned_sign_in_path(std::string_view code, std::optional<std::string> const& flow_id);

// A portal path the browser may send the person's tab to: 1 to 2000 bytes, "/" but not "//"
// first, no backslash, no control or white-space character, and not one of the sign-in pages.
bool is_safe_next(std::string_view path);
// An opaque value from the portal: 8 to 200 ASCII letters, digits, "-" or "_".
bool is_valid_token(std::string_view value);
// Keeps `value` only when it is a valid token.
std::optional<std::string> valid_token(std::optional<std::string> value);

// Equal length and equal bytes, looking at every byte whatever the first difference.
bool same_secret(std::string_view a, std::string_view b);

// A fresh listener state: kReturnStateBytes random bytes as 48 lowercase hex digits.
std::string new_return_state();

}  // namespace quillmont::signin
