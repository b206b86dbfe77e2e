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

[[nodiscard]] std::expected<CallPayload, PayloadRefusal> read_call_payload(std::string_view payload);

}  // namespace quillmont::platform::cdp
