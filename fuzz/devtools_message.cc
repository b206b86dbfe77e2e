// Arbitrary bytes as what the browser writes on the DevTools pipe, cut into reads at the first
// byte's choosing: framing, messages parsed under their depth limit (lone surrogates repaired),
// and a binding's payload read as a command call. Nothing crashes or recurses without bound, every
// message the splitter hands out is within its limit, and what is read can be written again.
#include "platform/engine/chromium/call_payload.h"
#include "platform/engine/chromium/cdp_connection.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace cdp = quillmont::platform::cdp;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t const step = 1 + data[0] % 64;
    std::string_view const bytes(reinterpret_cast<char const*>(data + 1), size - 1);
    constexpr std::size_t kLimit = 4096;  // small, so that skipping is reached
    cdp::MessageSplitter splitter(kLimit);
    auto const each = [](std::string_view text) {
        if (text.size() > kLimit || text.find('\0') != std::string_view::npos) {
            std::fprintf(stderr, "the splitter handed out a message of %zu bytes\n", text.size());
            std::abort();
        }
        if (auto message = cdp::parse_message(text))
            (void)cdp::dump_json(*message);
        // The same bytes as a page's payload to the command binding.
        if (auto call = cdp::read_call_payload(text); call && std::holds_alternative<cdp::Json>(call->body))
            (void)cdp::dump_json(std::get<cdp::Json>(call->body));
    };
    for (std::size_t at = 0; at < bytes.size(); at += step)
        splitter.feed(bytes.substr(at, step), each);
    return 0;
}
