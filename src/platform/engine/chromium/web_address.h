// The few facts the engine needs of an address, read the way Chromium serialises them in the
// DevTools protocol (already parsed and canonical: lower-case scheme and host).
#pragma once

#include <string>
#include <string_view>

namespace quillmont::platform::cdp {

struct AddressParts {
    std::string scheme;  // "https"
    std::string host;    // without a trailing dot, brackets kept for IPv6
    bool trailing_dot { false };  // the address wrote the host with one (or more)
    std::string port;    // empty for the scheme's default
    std::string path;    // "/a/b", without query and fragment; "/" when empty
};

AddressParts split_address(std::string_view url);
// "https://host[:port]", or empty for an address without a host (about:, data:, mailto:).
std::string origin_of(std::string_view url);
// True for what loads a document in the frame itself; mailto:, tel: and the like do not.
bool is_web_scheme(std::string_view scheme);

}  // namespace quillmont::platform::cdp
