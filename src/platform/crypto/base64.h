// Base64 (RFC 4648 section 4: the standard alphabet, padded). The DevTools protocol carries bodies
// and screenshots this way, and minisign keys and signatures are written in it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmont::platform {

std::string base64_encode(std::string_view bytes);

// Only the canonical form is accepted: a length that is a multiple of four, at most two "="
// and only at the end, and zero bits where the last character carries fewer than six. Two
// texts that differ therefore never decode to the same bytes, which a signature check relies on.
// No white space is skipped; callers trim what their format allows.
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace quillmont::platform
