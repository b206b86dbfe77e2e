// Arbitrary bytes as a deep link: reading never crashes, a link it accepts has a path, the click
// script made from it is one statement whatever the path holds, and a path the sign-in guard lets
// through is a portal path that does not plainly open a sign-in page.
#include "main/deep_links.h"
#include "shared/address_rules.h"
#include "platform/ascii.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const address(reinterpret_cast<char const*>(data), size);
    auto const link = quillmont::read_deep_link(address);
    if (!link)
        return 0;
    auto const script = quillmont::deep_link_click_script(link->id, link->path);
    // The path travels as one JSON string: no raw line break or unescaped quote can end it early.
    if (script.find('\n') != std::string::npos || script.find('\r') != std::string::npos
        || !script.starts_with("window.__QM_DESKTOP__ ? window.__QM_DESKTOP__._clicked(")) {
        std::fprintf(stderr, "a click script that is not one statement: %s\n", script.c_str());
        std::abort();
    }
    if (!quillmont::shared::opens_sign_in_page(link->path)) {
        auto const resolved = quillmont::shared::portal_url_for_path(link->path);
        auto const pathname = resolved ? quillmont::platform::ascii_lowercase(resolved->pathname()) : std::string();
        if (!resolved || pathname == "/auth" || pathname.starts_with("/auth/")) {
            std::fprintf(stderr, "the sign-in guard let through: %s\n", link->path.c_str());
            std::abort();
        }
    }
    return 0;
}
