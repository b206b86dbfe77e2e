// libFuzzer target for the URL parser: arbitrary bytes, alone and against two bases; every
// getter is called, and a successful result's href must parse again to itself.
#include "platform/url/url.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using quillmont::url::parse_url;
using quillmont::url::Url;

std::size_t touch(Url const& url)
{
    std::size_t total = url.href().size() + url.origin().size() + url.protocol().size() + url.username().size() +
                        url.password().size() + url.host().size() + url.hostname().size() + url.port().size() +
                        url.pathname().size() + url.search().size() + url.hash().size() + url.scheme().size();
    total += url.port_number().value_or(0) + url.query().value_or("").size() + url.fragment().value_or("").size();
    return total + url.is_special() + url.has_host() + url.has_opaque_path();
}

// The URL Standard makes serialising then reparsing an identity, so a difference is a bug here.
void check_round_trip(Url const& url)
{
    auto const again = parse_url(url.href());
    if (!again) {
        std::fprintf(stderr, "href <%s> does not parse again: %s\n", url.href().c_str(), again.error().c_str());
        std::abort();
    }
    if (again->href() != url.href()) {
        std::fprintf(stderr, "href <%s> parses again as <%s>\n", url.href().c_str(), again->href().c_str());
        std::abort();
    }
}

void run(std::string_view input, Url const* base)
{
    auto const url = parse_url(input, base);
    if (!url)
        return;
    volatile std::size_t sink = touch(*url);
    (void)sink;
    check_round_trip(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    run(input, nullptr);

    static Url const fixed_base = *parse_url("https://example.com/a/b?c#d");
    run(input, &fixed_base);

    // A second base taken from the input itself: the text up to the first newline, when that
    // parses, resolves the rest.
    std::size_t const newline = input.find('\n');
    if (newline != std::string_view::npos) {
        auto const base = parse_url(input.substr(0, newline));
        if (base) {
            touch(*base);
            run(input.substr(newline + 1), &*base);
        }
    }
    return 0;
}
