/*
 * Reads what a page hands the command binding, by either of two paths. For a whole payload,
 * read_call_payload does these steps in order: it reads the leading id without parsing, checks
 * sizes, parses the JSON head with duplicate keys refused, asks the caller's refusal by name, and
 * only then decodes bytes or takes the arguments. For a DevTools message too large to read whole,
 * read_call_envelope takes the session and context id from its last bytes and the page id and name
 * from its first bytes. refusal_from_ends then decides from that envelope whether the call is
 * answered unread.
 */
#include "platform/engine/chromium/call_payload.h"

#include "platform/ascii.h"
#include "platform/crypto/base64.h"
#include "platform/engine/chromium/cdp_connection.h"
#include "platform/json/strict_json.h"


namespace quillmont::platform::cdp {

namespace {

constexpr char const* kTooLarge = kCallTooLargeText;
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
    // At most 16 digits are read, so the id cannot overflow. A 17th digit leaves a digit where the
    // comma must be, and the id is refused. Example: {"i":42,"n":... gives 42.
    while (at < payload.size() && at - first < 16 && is_ascii_digit(payload[at]))
        id = id * 10 + static_cast<std::uint64_t>(payload[at++] - '0');
    if (at == first || at >= payload.size() || payload[at] != ',')
        return std::nullopt;
    return id;
}

std::string envelope_opening(std::string const& binding)
{
    return "{\"method\":\"Runtime.bindingCalled\",\"params\":{\"name\":" + Json(binding).dump() + ",\"payload\":\"";
}

// How much of `text`, the inside of a JSON string from its start, holds only whole characters:
// it stops before an escape cut short, and at the string's closing quote.
std::size_t whole_string_prefix(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && text[at] != '"') {
        if (text[at] != '\\') {
            ++at;
            continue;
        }
        std::size_t const length = at + 1 < text.size() && text[at + 1] == 'u' ? 6 : 2;
        if (at + length > text.size())
            break;
        at += length;
    }
    return at;
}

}  // namespace

bool is_binding_call_message(std::string_view head, std::string const& binding)
{
    return head.starts_with(envelope_opening(binding));
}

std::optional<CallEnvelope> read_call_envelope(std::string_view head, std::string_view tail, std::string const& binding)
{
    auto const opening = envelope_opening(binding);
    if (!head.starts_with(opening))
        return std::nullopt;
    // The end: ","executionContextId":<digits>},"sessionId":"<id>"}. No quote inside the payload
    // stands unescaped, so these quotes are the envelope's own.
    constexpr std::string_view kContext = "\",\"executionContextId\":";
    constexpr std::string_view kSession = "},\"sessionId\":\"";
    auto const context_at = tail.rfind(kContext);
    if (context_at == std::string_view::npos)
        return std::nullopt;
    auto rest = tail.substr(context_at + kContext.size());
    CallEnvelope envelope;
    auto const digits = rest.find_first_not_of("0123456789");
    // Nine digits at most keep the value within int.
    if (digits == 0 || digits == std::string_view::npos || digits > 9)
        return std::nullopt;
    for (char c : rest.substr(0, digits))
        envelope.context_id = envelope.context_id * 10 + (c - '0');
    rest.remove_prefix(digits);
    if (!rest.starts_with(kSession) || !rest.ends_with("\"}"))
        return std::nullopt;
    envelope.session = std::string(rest.substr(kSession.size(), rest.size() - kSession.size() - 2));
    // An empty session, or one holding a quote or backslash, means the tail did not end as the
    // browser writes it.
    if (envelope.session.empty() || envelope.session.find_first_of("\"\\") != std::string::npos)
        return std::nullopt;

    // The payload's first characters, unescaped: the shim's {"i":<id>,"n":<name>, ...
    auto const escaped = head.substr(opening.size());
    // The head may end inside an escape or between a surrogate pair. Only whole escapes are kept,
    // lone surrogates are replaced, and the text is quoted so it parses as one JSON string.
    auto const inside = escaped.substr(0, whole_string_prefix(escaped));
    auto const text = parse_json("\"" + replace_lone_surrogates(inside) + "\"", JsonLimits {});
    // The session and context id are still returned, so the call can be answered even with no page
    // id or name.
    if (!text || !text->is_string())
        return envelope;
    auto const& payload = text->get_ref<std::string const&>();
    envelope.page_id = leading_id(payload);
    if (!envelope.page_id)
        return envelope;
    // leading_id succeeded, so a comma exists and find cannot fail here.
    auto const name_at = payload.find(',') + 1;
    if (std::string_view(payload).substr(name_at).starts_with("\"n\":\"")) {
        // name_at + 4 lands on the quote that opens the name's value, which the token keeps.
        auto const token = std::string_view(payload).substr(name_at + 4);
        auto const length = whole_string_prefix(token.substr(1));
        // The name counts only when its closing quote lies within the head; length + 2 spans both
        // quotes.
        if (1 + length < token.size() && token[1 + length] == '"')
            if (auto name = parse_json(token.substr(0, length + 2), JsonLimits {}); name && name->is_string())
                envelope.name = name->get<std::string>();
    }
    return envelope;
}

std::optional<std::string> refusal_from_ends(CallEnvelope const& envelope, bool cut, CallerRefusal const& refusal)
{
    if (cut || !envelope.name)
        return kTooLarge;
    return refusal ? refusal(*envelope.name) : std::nullopt;
}

std::expected<CallPayload, PayloadRefusal> read_call_payload(std::string_view payload, CallerRefusal const& refusal)
{
    auto const id = leading_id(payload);
    if (!id)
        return std::unexpected(PayloadRefusal { std::nullopt, kUnreadable });
    auto const line_feed = payload.find('\n');
    bool const raw = line_feed != std::string_view::npos;
    auto const head = raw ? payload.substr(0, line_feed) : payload;
    // A raw call must have a head of at most 16 KiB and a whole payload of at most 84 MiB. A call
    // with named arguments must be at most 4 MiB.
    if ((raw && (head.size() > kMaxHeaderBytes || payload.size() > kMaxBytesPayload)) || (!raw && payload.size() > kMaxArgumentsBytes))
        return std::unexpected(PayloadRefusal { id, kTooLarge });

    // A key given twice is refused: every reader downstream would see only the last value.
    JsonLimits const limits { .max_depth = kCallDepth, .max_values = kMaxCallValues, .refuse_duplicate_keys = true };
    auto parsed = read_json(head, limits);
    // Only a text the parser could not read gets the surrogate repair; a refusal for depth or
    // count stays.
    if (!parsed && parsed.error().fault == JsonFault::Malformed)
        parsed = read_json(replace_lone_surrogates(head), limits);
    if (!parsed && parsed.error().fault == JsonFault::DuplicateKey)
        return std::unexpected(PayloadRefusal { id, std::move(parsed.error().text) });
    if (!parsed || !parsed->is_object())
        return std::unexpected(PayloadRefusal { id, kUnreadable });
    auto& message = *parsed;
    auto const name = message.find("n");
    auto const page_id = message.find("i");
    // The parsed i must equal the id read from the front, so the id a refusal is sent to agrees
    // with the message's own.
    if (name == message.end() || !name->is_string() || page_id == message.end() || !page_id->is_number_unsigned()
        || page_id->get<std::uint64_t>() != *id)
        return std::unexpected(PayloadRefusal { id, kUnreadable });

    CallPayload call;
    call.page_id = *id;
    call.name = name->get<std::string>();
    // The refusal is asked before any base64 is decoded, so a refused call's bytes cost nothing.
    if (refusal)
        if (auto refused = refusal(call.name))
            return std::unexpected(PayloadRefusal { id, std::move(*refused) });
    if (raw) {
        auto bytes = base64_decode(payload.substr(line_feed + 1));
        if (!bytes)
            return std::unexpected(PayloadRefusal { id, "the call's bytes could not be read" });
        RawBody body;
        body.bytes = std::move(*bytes);
        if (auto headers = message.find("h"); headers != message.end() && headers->is_object())
            for (auto const& [key, value] : headers->items())
                if (value.is_string())
                    body.headers[platform::ascii_lowercase(key)] = value.get<std::string>();
        call.body = std::move(body);
    } else if (auto arguments = message.find("a"); arguments != message.end()) {
        call.body = std::move(*arguments);
    } else {
        // A call with neither bytes nor a key "a" gets an empty object as its arguments.
        call.body = Json::object();
    }
    return call;
}

}  // namespace quillmont::platform::cdp
