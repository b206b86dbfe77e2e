// What a page hands the command binding, read under limits. The binding is a plain global of every
// document and frame, so its payload is a page's text like any other: its size is checked before
// it is parsed, its nesting and number of values while it is parsed, and nothing is copied first.
//
// The page shim writes a call as {"i":<id>,"n":<name>,"a":<arguments>}, or, for a call with raw
// bytes, {"i":<id>,"n":<name>,"h":<headers>} followed by a line feed and the bytes in base64 (a
// compact JSON text has no raw line feed, so the first one ends it).
#pragma once

#include "platform/engine/engine.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform::cdp {

// Larger than any command needs: the biggest named arguments are a recording's 2 MiB slice in
// base64; the biggest bytes are a 60 MiB picture.
inline constexpr std::size_t kMaxArgumentsBytes = 4u << 20;
inline constexpr std::size_t kMaxBytesPayload = 84u << 20;
inline constexpr std::size_t kMaxHeaderBytes = 16u << 10;
inline constexpr std::size_t kCallDepth = 64;
inline constexpr std::size_t kMaxCallValues = 100'000;
// The DevTools message that carries a call: the largest payload, its head escaped (at most six
// characters for one), and the envelope's own fields.
inline constexpr std::size_t kMaxCallMessageBytes = kMaxBytesPayload + 6 * kMaxHeaderBytes + (64u << 10);

inline constexpr char kCallTooLargeText[] = "the call is larger than any command takes";

struct CallPayload {
    std::uint64_t page_id { 0 };
    std::string name;
    CallBody body;
};

// A payload that cannot be taken. When its id could be read, the page is answered with `text`;
// otherwise it is dropped (it was not the shim's).
struct PayloadRefusal {
    std::optional<std::uint64_t> page_id;
    std::string text;
};

// Asked with the call's name once it is read, before the bytes are decoded: the caller's refusal
// text, or none. A refused caller's bytes are never decoded.
using CallerRefusal = std::function<std::optional<std::string>(std::string const& name)>;

[[nodiscard]] std::expected<CallPayload, PayloadRefusal> read_call_payload(std::string_view payload, CallerRefusal const& refusal = {});

// What the first and last bytes of a Runtime.bindingCalled message of `binding` say, read without
// parsing the message: a call too large to read whole is answered from these. The browser writes
// {"method":"Runtime.bindingCalled","params":{"name":<binding>,"payload":<text>,
// "executionContextId":<n>},"sessionId":<id>}; anything else is not read.
struct CallEnvelope {
    std::string session;
    int context_id { 0 };
    std::optional<std::uint64_t> page_id;  // none: the payload does not begin as the shim's do
    std::optional<std::string> name;       // none: not within the first bytes
};
bool is_binding_call_message(std::string_view head, std::string const& binding);
[[nodiscard]] std::optional<CallEnvelope> read_call_envelope(std::string_view head, std::string_view tail, std::string const& binding);

// How a call seen by its ends alone is answered, unread: too large when it was cut short, or when
// its name is not within the first bytes (no command's name is that long, and the rest would have
// to be read whole to find it); else the caller's refusal of its name. None: it is read in full.
[[nodiscard]] std::optional<std::string> refusal_from_ends(CallEnvelope const& envelope, bool cut, CallerRefusal const& refusal);

}  // namespace quillmont::platform::cdp
