/*
 * Compiles the capability files into one access table and decides whether a page's command call
 * passes it. read_access_rules feeds every file into the same table through read_capability, which
 * parses strict JSON, takes a local or remote (portal pattern) context for the whole file,
 * compiles each rule's window and webview label patterns and adds one entry per command. A name
 * already in the table, from any file, is refused. admit_call then finds the command's rule,
 * checks the caller's address against the rule's context and admits the call when its window label
 * or its view label matches any of the rule's patterns.
 */
#include "main/access_rules.h"

#include "platform/ascii.h"
#include "platform/json/strict_json.h"
#include "shared/address_rules.h"

#include "build_settings.h"

#include <nlohmann/json.hpp>

namespace quillmont {

namespace {

using Json = nlohmann::json;

// On a mismatch it goes back to the last "*" and lets it take one more character of the text. For
// example, "a*c" against "abbc": the star is seen with resume 1, "c" fails on each "b" as resume
// moves to 2 and then 3, and "c" then matches the last character, so the pattern ends with the
// text.
bool glob_match(std::string_view pattern, std::string_view text)
{
    // Iterative with one back-track point: the last "*" seen.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty rest, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}


// Characters that make a URL Pattern component more than a literal; the rules need none of them
// outside a trailing "*" of the pathname, so a pattern using them is refused rather than misread.
bool has_pattern_syntax(std::string_view text)
{
    return text.find_first_of("*?+:(){}\\") != std::string_view::npos;
}

std::expected<std::vector<GlobPattern>, std::string> read_labels(Json const& rule, char const* key)
{
    std::vector<GlobPattern> patterns;
    auto it = rule.find(key);
    if (it == rule.end())
        return patterns;
    // An absent key gives an empty list, which matches no label. A present key must be a list of
    // texts, and the first label that fails to compile fails the whole file.
    if (!it->is_array())
        return std::unexpected(std::string("\"") + key + "\" is not a list");
    for (auto const& label : *it) {
        if (!label.is_string())
            return std::unexpected(std::string("a label in \"") + key + "\" is not a text");
        auto pattern = GlobPattern::compile(label.get<std::string>());
        if (!pattern)
            return std::unexpected(pattern.error());
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

std::expected<void, std::string> read_capability(CapabilityFile const& file, AccessTable& table)
{
    auto read = platform::parse_strict_json(file.text);
    if (!read)
        return std::unexpected(std::move(read.error()));
    Json document = std::move(*read);
    if (!document.is_object() || !document.contains("rules") || !document["rules"].is_array())
        return std::unexpected(std::string("no \"rules\" list"));
    // A missing "context" reads as an empty text and is refused like any unknown value. The portal
    // pattern is compiled once per file and copied into each of its rules.
    auto const context = document.value("context", std::string());
    std::optional<UrlPattern> remote;
    if (context == "remote") {
        auto pattern = portal_url_pattern();
        if (!pattern)
            return std::unexpected(pattern.error());
        remote = std::move(*pattern);
    } else if (context != "local") {
        return std::unexpected("unknown context \"" + context + "\"");
    }
    for (auto const& entry : document["rules"]) {
        if (!entry.is_object() || !entry.contains("commands") || !entry["commands"].is_array())
            return std::unexpected(std::string("a rule without a \"commands\" list"));
        auto windows = read_labels(entry, "windows");
        if (!windows)
            return std::unexpected(windows.error());
        auto webviews = read_labels(entry, "webviews");
        if (!webviews)
            return std::unexpected(webviews.error());
        for (auto const& command : entry["commands"]) {
            if (!command.is_string())
                return std::unexpected(std::string("a command name is not a text"));
            // The table is shared by all files, so a command named twice, in one file or in two,
            // is refused here and never silently kept with its first rule.
            auto [_, added] = table.emplace(command.get<std::string>(), AccessRule { *windows, *webviews, remote });
            if (!added)
                return std::unexpected("a second rule for the command " + command.get<std::string>());
        }
    }
    return {};
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view text)
{
    if (text.empty())
        return std::unexpected(std::string("an empty label pattern"));
    // Character classes and alternatives would need a fuller matcher; no rule needs them.
    if (text.find_first_of("[]{}") != std::string_view::npos)
        return std::unexpected("unsupported label pattern " + std::string(text));
    return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view label) const
{
    return glob_match(m_text, label);
}

bool UrlPattern::matches(url::Url const& address) const
{
    // Scheme, host and port must be equal as texts, so a pattern port of "" matches only an
    // address whose port() is empty.
    if (address.scheme() != protocol || address.hostname() != hostname || address.port() != port)
        return false;
    auto const path = address.pathname();
    return pathname_wildcard ? path.starts_with(pathname) : path == pathname;
}

std::expected<UrlPattern, std::string> compile_url_pattern(std::string_view text)
{
    auto const refuse = [&] { return std::unexpected("unsupported URL pattern " + std::string(text)); };
    auto const separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return refuse();
    UrlPattern pattern;
    pattern.protocol = platform::ascii_lowercase(text.substr(0, separator));
    auto rest = text.substr(separator + 3);
    auto const path_start = rest.find('/');
    if (path_start == std::string_view::npos)
        return refuse();
    auto authority = rest.substr(0, path_start);
    auto path = rest.substr(path_start);
    // The port after the colon must be one or more digits; "h:" and "h:8a" are refused.
    if (auto const colon = authority.find(':'); colon != std::string_view::npos) {
        pattern.port = std::string(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
        if (pattern.port.empty() || pattern.port.find_first_not_of("0123456789") != std::string::npos)
            return refuse();
    }
    pattern.hostname = platform::ascii_lowercase(authority);
    // Only one trailing star is stripped; a star anywhere else stays in the pathname, and
    // has_pattern_syntax refuses it below.
    if (path.ends_with("*")) {
        pattern.pathname_wildcard = true;
        path.remove_suffix(1);
    }
    pattern.pathname = std::string(path);
    if (pattern.hostname.empty() || has_pattern_syntax(pattern.protocol) || has_pattern_syntax(pattern.hostname)
        || has_pattern_syntax(pattern.pathname) || pattern.hostname.find_first_of("@/#") != std::string::npos)
        return refuse();
    return pattern;
}

std::expected<UrlPattern, std::string> portal_url_pattern()
{
    return compile_url_pattern(std::string("https://") + build::kPortalHost + "/*");
}

std::expected<AccessTable, std::string> read_access_rules(std::span<CapabilityFile const> files)
{
    AccessTable table;
    // Files are read in order. The first failure ends the read with the file's name in front of
    // its error, and the table filled so far is dropped.
    for (auto const& file : files)
        if (auto read = read_capability(file, table); !read)
            return std::unexpected(std::string(file.name) + ": " + read.error());
    return table;
}

std::optional<std::string> admit_call(AccessTable const& table, std::string_view command, platform::CallerView const& caller)
{
    auto refuse = [&] { return platform::command_not_allowed_text(std::string(command)); };
    // Local callers are pages of the internal origin; anything else, an address that does not
    // parse included, is remote and has to match a pattern.
    auto const address = url::parse_url(caller.url);
    bool const local = address && address->origin() == shared::internal_origin();
    auto const rule = table.find(command);
    if (rule == table.end())
        return refuse();
    // A remote rule needs a caller that is not local and whose parsed address matches the pattern;
    // a local rule needs a local caller. A caller whose address does not parse fails both kinds.
    bool const context_matches = rule->second.remote ? (!local && address && rule->second.remote->matches(*address)) : local;
    if (!context_matches)
        return refuse();
    auto const any_match = [](std::vector<GlobPattern> const& patterns, std::string const& label) {
        for (auto const& pattern : patterns)
            if (pattern.matches(label))
                return true;
        return false;
    };
    // Either label matching is enough, and a rule whose window and view lists are both empty
    // admits no caller.
    if (any_match(rule->second.windows, caller.window) || any_match(rule->second.webviews, caller.label))
        return std::nullopt;
    return refuse();
}

}  // namespace quillmont
