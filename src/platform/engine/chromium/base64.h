// Base64 (RFC 4648, standard alphabet, padded): the DevTools protocol carries bodies and
// screenshots this way.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmont::platform::cdp {

std::string base64_encode(std::string_view bytes);
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace quillmont::platform::cdp
