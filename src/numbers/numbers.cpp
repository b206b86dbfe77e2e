/*
 * Builds the clickable-numbers page script and reads what that script sends back. fill_template
 * puts six values into the boot template: the own domains as JSON, the binding name, the hint
 * flag, the style as a JSON string, the bundle and the stop event name, which carries the run's
 * token. read_numbers_message accepts only a hint-seen or an intent with a valid number or e-mail,
 * and anything else becomes IgnoredMessage.
 */
#include "numbers/numbers.h"

#include "build_settings.h"
#include "platform/app/fatal.h"
#include "platform/ascii.h"
#include "platform/crypto/random.h"
#include "platform/json/strict_json.h"
#include "shared/address_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace quillmont::numbers {

namespace {

using platform::Json;

// 12 random bytes give a token of 24 hex digits.
constexpr std::size_t kTokenBytes = 12;
// An e-mail longer than this is refused before it is scanned.
constexpr std::size_t kMaxEmailBytes = 254;

// The boot template's markers, in the order they stand in it.
constexpr std::array<std::string_view, 6> kMarkers { "__QM_OWN_DOMAINS__", "__QM_BINDING__", "__QM_HINT_SEEN__",
    "__QM_STYLE__", "__QM_BUNDLE__", "__QM_STOP_EVENT__" };

// Fills each marker once, each searched after what the one before it inserted, so nothing that
// was inserted (the bundle above all) is ever searched for a marker.
std::string fill_template(std::string_view pattern, std::array<std::string, 6> const& values)
{
    // Room for the template, the bundle (the largest value) and some slack for the others.
    std::string out;
    out.reserve(pattern.size() + values[4].size() + 4096);
    std::size_t from = 0;
    for (std::size_t i = 0; i < kMarkers.size(); ++i) {
        // Each search starts after the previous marker, so a marker that sits before its
        // predecessor in the template counts as missing.
        auto const at = pattern.find(kMarkers[i], from);
        if (at == std::string_view::npos) {
            // A missing marker ends the program: the template is built in, so this is a build
            // problem.
            platform::fatal("numbers: the boot template lacks a marker");
        }
        out.append(pattern.substr(from, at - from));
        out.append(values[i]);
        from = at + kMarkers[i].size();
    }
    out.append(pattern.substr(from));
    return out;
}

// The same code points as is_white_space in white_space.cpp; the cases 0x2000-0x200A are covered
// by the default range test.
bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// A key that is absent or holds no string reads as none, so a wrong type is treated like a missing
// key.
std::optional<std::string> text_member(Json const& object, char const* key)
{
    auto const found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

Numbers& manage_numbers(platform::App& app, NumbersLinks links) { return app.manage_state<Numbers>(std::move(links)); }

Numbers& numbers_state(platform::App& app) { return app.state_of<Numbers>(); }

std::string const& numbers_token(platform::App& app)
{
    auto& state = numbers_state(app);
    // The token is made once per run, even when several threads ask at the same moment; later
    // calls return the same text.
    std::call_once(state.token_made, [&state] { state.token = platform::random_hex(kTokenBytes); });
    return state.token;
}

std::vector<std::string> own_domains()
{
    std::vector<std::string> domains;
    // build::kOwnDomains is split on ";", and empty parts are skipped: "a.com;;b.com;" gives a.com
    // and b.com.
    std::string_view list = build::kOwnDomains;
    while (!list.empty()) {
        auto const cut = list.find(';');
        auto const domain = list.substr(0, cut);
        if (!domain.empty())
            domains.emplace_back(domain);
        list = cut == std::string_view::npos ? std::string_view {} : list.substr(cut + 1);
    }
    // The portal's host comes last, and only when the origin parses and has a non-empty host.
    if (auto portal = url::parse_url(shared::portal_origin()); portal && portal->has_host() && !portal->hostname().empty())
        domains.push_back(portal->hostname());
    return domains;
}

std::string stop_event_name(std::string_view token) { return "quillmont-numbers-off-" + std::string(token); }

std::string stop_script(std::string_view token)
{
    return "document.dispatchEvent(new Event('" + stop_event_name(token) + "'))";
}

std::string numbers_script_with(std::vector<std::string> const& own_domains, bool hint_seen, std::string_view token)
{
    std::string domains = "[]";
    try {
        domains = Json(own_domains).dump(-1, ' ', true);
    } catch (nlohmann::json::exception const&) {
        // A domain that is not UTF-8 cannot be written; the script then guards no domain of ours,
        // which the host's own checks still do before anything runs.
    }
    // The values are in the order of kMarkers. The CSS goes in as a quoted JSON string, the bundle
    // as it is.
    return fill_template(numbers_boot_template(),
        { domains, kBinding, hint_seen ? "true" : "false", Json(std::string(numbers_css())).dump(), std::string(numbers_bundle()),
            stop_event_name(token) });
}

std::string numbers_script(platform::App& app, bool hint_seen)
{
    return numbers_script_with(own_domains(), hint_seen, numbers_token(app));
}

// The style goes into the script as a JSON text, without the file's surrounding white space.
std::string_view numbers_css() { return platform::trim_ascii_white(numbers_css_file()); }

bool is_intent_number(std::string_view value)
{
    // 8 to 16 bytes means "+" and 7 to 15 digits. "+0..." is refused, as is "+441234": 7 bytes,
    // too short.
    if (value.size() < 8 || value.size() > 16 || value[0] != '+' || value[1] == '0')
        return false;
    return std::all_of(value.begin() + 1, value.end(), platform::is_ascii_digit);
}

bool is_intent_email(std::string_view value)
{
    if (value.size() > kMaxEmailBytes)
        return false;
    auto const at = value.find('@');
    if (at == std::string_view::npos || at == 0 || value.find('.', at + 1) == std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < value.size();) {
        auto const [c, length] = shared::next_character(value, i);
        if (c == '<' || c == '>' || is_unicode_space(c))
            return false;
        i += length;
    }
    return true;
}

NumbersMessage read_numbers_message(std::string_view payload)
{
    // The payload is parsed with a size limit (kMaxMessageBytes); a parse failure or a non-object
    // means the message is ignored.
    auto const read = platform::parse_outside_json(payload, kMaxMessageBytes);
    if (!read || !read->is_object())
        return IgnoredMessage {};
    auto const& message = *read;
    auto const kind = text_member(message, "kind");
    // A missing kind is an empty optional, which equals neither "hint-seen" nor "intent" and so is
    // ignored.
    if (kind == "hint-seen")
        return HintSeenMessage {};
    if (kind != "intent")
        return IgnoredMessage {};
    auto intent = text_member(message, "intent");
    if (!intent || (*intent != "call" && *intent != "text" && *intent != "save" && *intent != "email"))
        return IgnoredMessage {};
    auto number = text_member(message, "number");
    // An invalid number or e-mail is dropped on its own; the intent still goes through when the
    // other field is valid.
    if (number && !is_intent_number(*number))
        number.reset();
    auto email = text_member(message, "email");
    if (email && !is_intent_email(*email))
        email.reset();
    if (!number && !email)
        return IgnoredMessage {};
    return IntentMessage { std::move(*intent), std::move(number), std::move(email) };
}

}  // namespace quillmont::numbers
