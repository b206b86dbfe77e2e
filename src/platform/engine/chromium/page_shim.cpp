/*
 * Fills the built-in script templates by plain text substitution of @NAME@ placeholders. Each
 * function copies its template, replaces every placeholder with the bridge's names or limits, and
 * returns a fresh string.
 */
#include "platform/engine/chromium/page_shim.h"

#include "platform/engine/chromium/call_payload.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quillmont::platform::cdp {

namespace {

void replace_all(std::string& text, std::string const& from, std::string const& to)
{
    // The search resumes past the inserted text, so a replacement containing the placeholder is
    // not replaced again: "@A@" to "x@A@" in "@A@@A@" finds 0, then 4, and gives "x@A@x@A@".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string page_shim_source(BridgeNames const& names)
{
    std::string source(page_shim_template());
    replace_all(source, "@LINK@", names.link);
    return source;
}

std::string bridge_relay_source(BridgeNames const& names, std::size_t raw_limit)
{
    std::string source(bridge_relay_template());
    replace_all(source, "@BINDING@", names.binding);
    replace_all(source, "@RESOLVER@", names.resolver);
    replace_all(source, "@LINK@", names.link);
    // The host's own limits: a call the relay lets through is one the host would read.
    replace_all(source, "@RAW_LIMIT@", std::to_string(std::min(raw_limit, kMaxBytesPayload)));
    replace_all(source, "@ARGUMENTS_LIMIT@", std::to_string(kMaxArgumentsBytes));
    // Dumping through JSON quotes and escapes the text, so it lands in the script as a string
    // literal.
    replace_all(source, "@TOO_LARGE@", nlohmann::json(kCallTooLargeText).dump());
    return source;
}

std::string person_input_source(std::string const& binding_name)
{
    std::string source(person_input_template());
    replace_all(source, "@BINDING@", binding_name);
    return source;
}

}  // namespace quillmont::platform::cdp
