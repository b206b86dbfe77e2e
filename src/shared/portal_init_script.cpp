/*
 * Fills the script template's three placeholders with values escaped for a double-quoted
 * JavaScript string, then gives every line a CRLF end. It also builds the one-line script that
 * passes a deep link's click to a page, or navigates there when the page has no desktop object.
 */
#include "shared/portal_init_script.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace quillmont::shared {

namespace {

// The text as the contents of a double-quoted JavaScript string, so that no value can end the
// string early or break the line.
std::string js_string_contents(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || c == '<') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view placeholder, std::string const& value)
{
    // The search resumes past the inserted value, so a value that holds a placeholder's text is
    // never replaced again.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string portal_init_script(std::string_view version, std::string_view portal_origin, std::string_view opening_page)
{
    std::string script(portal_init_script_template());
    replace_all(script, "__APP_VERSION__", js_string_contents(version));
    replace_all(script, "__PORTAL_ORIGIN__", js_string_contents(portal_origin));
    replace_all(script, "__OPENING_PAGE__", js_string_contents(opening_page));
    std::string crlf;
    crlf.reserve(script.size() + script.size() / 32);
    // Every CR is dropped and one is written before each LF, so "a\nb" and "a\r\nb" both come out
    // as "a\r\nb".
    for (char c : script) {
        if (c == '\r')
            continue;
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

std::string deep_link_click_script(std::optional<std::uint32_t> id, std::string const& path)
{
    using Json = nlohmann::json;
    std::string path_json;
    try {
        // With the strict handler, text that is not valid UTF-8 throws instead of being written.
        path_json = Json(path).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (Json::exception const&) {
        path_json = "\"/\"";  // a path that is not text JSON can carry opens the portal's start
    }
    std::string const id_text = id ? std::to_string(*id) : "null";
    return "window.__QM_DESKTOP__ ? window.__QM_DESKTOP__._clicked(" + id_text + ", " + path_json + ") : location.assign("
        + path_json + ")";
}

}  // namespace quillmont::shared
