#include "platform/engine/chromium/call_payload.h"

#include "platform/crypto/base64.h"
#include "platform/engine/chromium/cdp_connection.h"
#include "platform/json/strict_json.h"

#include <cctype>

namespace quillmont::platform::cdp {

namespace {

constexpr char kTooLarge[] = "the call is larger than any command takes";
constexpr char kUnreadable[] = "the call could not be read";

// The id at the front, read without parsing the rest: {"i":<digits>,
std::optional<std::uint64_t> leading_id(std::string_view payload)
{
    constexpr std::string_view kOpening = "{\"i\":";
    if (!payload.starts_with(kOpening))
        return std::nullopt;
    std::uint64_t id = 0;
    std::size_t at = kOpening.size();
    std::size_t const first = at;
    while (at < payload.size() && at - first < 16 && payload[at] >= '0' && payload[at] <= '9')
        id = id * 10 + static_cast<std::uint64_t>(payload[at++] - '0');
    if (at == first || at >= payload.size() || payload[at] != ',')
        return std::nullopt;
    return id;
}

std::string lower_ascii(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::expected<CallPayload, PayloadRefusal> read_call_payload(std::string_view payload)
{
    auto const id = leading_id(payload);
    if (!id)
        return std::unexpected(PayloadRefusal { std::nullopt, kUnreadable });
    auto const line_feed = payload.find('\n');
    bool const raw = line_feed != std::string_view::npos;
    auto const head = raw ? payload.substr(0, line_feed) : payload;
    if ((raw && (head.size() > kMaxHeaderBytes || payload.size() > kMaxBytesPayload)) || (!raw && payload.size() > kMaxArgumentsBytes))
        return std::unexpected(PayloadRefusal { id, kTooLarge });

    // A key given twice is refused: every reader downstream would see only the last value.
    JsonLimits const limits { .max_depth = kCallDepth, .max_values = kMaxCallValues, .refuse_duplicate_keys = true };
    auto parsed = parse_json(head, limits);
    if (!parsed && parsed.error().find("parse error") != std::string::npos)
        parsed = parse_json(replace_lone_surrogates(head), limits);
    if (!parsed && parsed.error().starts_with("the key "))
        return std::unexpected(PayloadRefusal { id, parsed.error() });
    if (!parsed || !parsed->is_object())
        return std::unexpected(PayloadRefusal { id, kUnreadable });
    auto& message = *parsed;
    auto const name = message.find("n");
    auto const page_id = message.find("i");
    if (name == message.end() || !name->is_string() || page_id == message.end() || !page_id->is_number_unsigned()
        || page_id->get<std::uint64_t>() != *id)
        return std::unexpected(PayloadRefusal { id, kUnreadable });

    CallPayload call;
    call.page_id = *id;
    call.name = name->get<std::string>();
    if (raw) {
        auto bytes = base64_decode(payload.substr(line_feed + 1));
        if (!bytes)
            return std::unexpected(PayloadRefusal { id, "the call's bytes could not be read" });
        RawBody body;
        body.bytes = std::move(*bytes);
        if (auto headers = message.find("h"); headers != message.end() && headers->is_object())
            for (auto const& [key, value] : headers->items())
                if (value.is_string())
                    body.headers[lower_ascii(key)] = value.get<std::string>();
        call.body = std::move(body);
    } else if (auto arguments = message.find("a"); arguments != message.end()) {
        call.body = std::move(*arguments);
    } else {
        call.body = Json::object();
    }
    return call;
}

}  // namespace quillmont::platform::cdp
