// What counts as a portal page, a built-in page, a web site, a portal path and a sign-in
// address, everywhere in the program, and which addresses may be handed to the system.
// All of it may run on any thread.
#pragma once

#include "platform/url/url.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmont::shared {

// "https://" and the portal's host: the serialised origin of every portal page. Made once.
std::string const& portal_origin();
// "http://" and the internal host: the origin the built-in pages are served from.
std::string const& internal_origin();

// The address's origin, serialised (a default port is left out), is the portal origin.
bool is_portal_url(url::Url const& address);
// The path of the opening page, the one built-in page a portal tab may show.
inline constexpr char kOpeningPagePath[] = "/index.html";

// A host name as hosts are compared: A-Z folded to lower case and trailing dots gone, since a
// browser loads "Quillmont.LocalHost." as the same host ("app.localhost." is "app.localhost").
std::string host_key(std::string_view host);
// The address is on the internal page scheme, or (any scheme) on the internal page host, compared
// by host_key.
bool is_internal_url(url::Url const& address);
// The address's origin, serialised, is internal_origin(): http, the internal host as the program
// writes it, no port. The one origin of the built-in pages; every other spelling, scheme or port
// of the internal host is not it.
bool is_builtin_origin(url::Url const& address);
// True for the internal page host, "localhost" and every name under ".localhost", by host_key: a
// browser sends all of these to this machine, so none of them is ever handed outside.
bool is_local_host(std::string_view host);
// An http or https address with a host that is not internal.
bool is_web_url(url::Url const& address);
// The host is one of the sign-in hosts, compared by host_key.
bool is_sign_in_host(url::Url const& address);

// The longest portal path (with its query and fragment) the program opens, in bytes.
inline constexpr std::size_t kMaxPortalPathBytes = 2000;
// A path ("/crm?x#y") resolved on the portal origin, or none when the path is not a plain
// portal path (no leading "/", "//" or "/\", over 2000 bytes, or a control character).
std::optional<url::Url> portal_url_for_path(std::string_view path);

// The portal page `path` opens is one of the sign-in pages: "/auth" itself or a page under "/auth/",
// in any case ("/authors" is not one). Decided on the address the path resolves to, never on its
// text, since "/./auth", "/x/../auth", "/%2e/auth" and "/.\auth" all open "/auth"; and again on
// each percent-decoding of that path, since the portal's server may decode "%61" or "%2F" before it
// routes. Each reading is also taken as a lenient server routes it: compatibility forms and case
// folded (fullwidth letters), and each segment without its ";" parameters and its trailing dots
// and blanks ("/auth;x", "/auth.", "/auth%20"), and with runs of "/" merged before its dot
// segments are resolved ("/.//auth", "/x//%2e%2e/auth"). A path that resolves to no portal
// address, whose readings do not settle, that holds a "%u" escape ("%u0061") or whose decoding is
// not well-formed UTF-8 (the overlong "%c0%af" for "/"), counts as one: every caller uses this to
// refuse.
bool opens_sign_in_page(std::string_view path);

// Reads one UTF-8 character at `at`: its code point and its length in bytes. A byte that does not
// begin a well-formed sequence counts as one character of its own (U+FFFD).
std::pair<char32_t, std::size_t> next_character(std::string_view text, std::size_t at);

// Hands a "tel", "http", "https" or "mailto" address to the system's default handler; any other
// scheme is ignored, as is a failure of the hand-over.
using ExternalOpener = std::function<void(std::string const& address)>;
void open_outside(url::Url const& address);
void open_outside(url::Url const& address, ExternalOpener const& opener);

// U+0000-U+001F, U+007F-U+009F: the characters no text from a page keeps.
bool is_control(char32_t code);

// The text without control characters (U+0000-U+001F, U+007F-U+009F), cut to its first `count`
// characters (code points, not bytes).
std::string clip_text(std::string_view text, std::size_t count);

}  // namespace quillmont::shared
