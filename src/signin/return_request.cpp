#include "signin/return_request.h"

#include "platform/ascii.h"
#include "platform/crypto/random.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "shared/white_space.h"

#include <array>
#include <vector>

namespace quillmont::signin {

namespace {

std::vector<std::string_view> split_lines(std::string_view head)
{
    std::vector<std::string_view> lines;
    for (;;) {
        auto const end = head.find("\r\n");
        lines.push_back(head.substr(0, end));
        if (end == std::string_view::npos)
            return lines;
        head.remove_prefix(end + 2);
    }
}

bool host_names_listener(std::vector<std::string_view> const& lines, std::uint16_t port)
{
    auto const expected = "127.0.0.1:" + std::to_string(port);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto const colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        // The first Host line decides: a second one may be what another reader of the head takes.
        if (platform::equals_ignoring_ascii_case(lines[i].substr(0, colon), "host"))
            return platform::trim_ascii_white(lines[i].substr(colon + 1)) == expected;
    }
    return false;
}

// A request target carries no control bytes. The address parser would quietly drop a bare carriage
// return or tab, so a malformed line could otherwise pass as the well-formed one it resembles.
bool has_control_byte(std::string_view target)
{
    for (char c : target)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The five keys the listener reads; a key sent twice spoils the whole request.
struct ReturnQuery {
    std::optional<std::string> state, code, flow_id, kind, next;
};

std::optional<ReturnQuery> read_return_query(std::string_view query)
{
    ReturnQuery read;
    for (auto& [key, value] : url::query_pairs(query)) {
        std::optional<std::string>* slot = key == "state" ? &read.state
            : key == "code"                                ? &read.code
            : key == "sb_flow_id"                          ? &read.flow_id
            : key == "kind"                                ? &read.kind
            : key == "next"                                ? &read.next
                                                           : nullptr;
        if (!slot)
            continue;
        if (*slot)
            return std::nullopt;
        *slot = std::move(value);
    }
    return read;
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differences = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differences |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differences == 0;
}

bool is_valid_token(std::string_view value)
{
    if (value.size() < 8 || value.size() > 200)
        return false;
    for (char c : value)
        if (!(platform::is_ascii_alphanumeric(c) || c == '-' || c == '_'))
            return false;
    return true;
}

std::optional<std::string> valid_token(std::optional<std::string> value)
{
    if (value && is_valid_token(*value))
        return value;
    return std::nullopt;
}

bool is_safe_next(std::string_view path)
{
    if (path.empty() || path.size() > 2000 || path[0] != '/' || path.starts_with("//"))
        return false;
    if (path.find('\\') != std::string_view::npos)
        return false;
    for (std::size_t at = 0; at < path.size();) {
        auto const [code, length] = shared::next_character(path, at);
        if (shared::is_control(code) || shared::is_white_space(code))
            return false;
        at += length;
    }
    return !shared::opens_sign_in_page(path);
}

ReturnVerdict judge_return_request(std::string_view head, std::uint16_t port, std::string_view state, ReturnMode mode)
{
    ReturnVerdict const refused;
    auto const lines = split_lines(head);
    auto const& request_line = lines.front();
    auto const first_space = request_line.find(' ');
    auto const method = request_line.substr(0, first_space);
    std::string_view target;
    if (first_space != std::string_view::npos) {
        auto const rest = request_line.substr(first_space + 1);
        target = rest.substr(0, rest.find(' '));
    }
    if (method != "GET" || !host_names_listener(lines, port) || !target.starts_with('/') || has_control_byte(target))
        return refused;

    auto const address = url::parse_url("http://127.0.0.1:" + std::to_string(port) + std::string(target));
    if (!address || address->pathname() != "/return")
        return refused;
    auto const query = read_return_query(address->query().value_or(""));
    if (!query || !query->state || !same_secret(*query->state, state))
        return refused;

    if (mode == ReturnMode::SignIn) {
        if (query->kind || query->next || !query->code || !is_valid_token(*query->code))
            return refused;
        return ReturnVerdict { .answer = ReturnAnswer::SignedIn, .code = *query->code, .flow_id = valid_token(query->flow_id) };
    }
    if (query->kind != "done" || query->code || query->flow_id || (query->next && !is_safe_next(*query->next)))
        return refused;
    return ReturnVerdict { .answer = ReturnAnswer::Connected, .next = query->next };
}

std::string return_answer_text(ReturnAnswer answer, std::string_view portal_origin)
{
    std::string status;
    switch (answer) {
    case ReturnAnswer::NotFound:
        status = "404 Not Found";
        break;
    case ReturnAnswer::SignedIn:
        status = "302 Found\r\nLocation: " + std::string(portal_origin) + "/auth/app-return?done=1";
        break;
    case ReturnAnswer::Connected:
        status = "302 Found\r\nLocation: " + std::string(portal_origin) + "/auth/app-return?done=connect";
        break;
    }
    return "HTTP/1.1 " + status + "\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string returned_sign_in_path(std::string_view code, std::optional<std::string> const& flow_id)
{
    std::string path = "/auth/app-return?code=" + std::string(code);
    if (flow_id)
        path += "&sb_flow_id=" + *flow_id;
    return path;
}

std::string new_return_state() { return platform::random_hex(kReturnStateBytes); }

}  // namespace quillmont::signin
