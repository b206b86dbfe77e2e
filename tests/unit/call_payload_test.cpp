// What a page hands the command binding, read at the edge: size before parsing, depth and number
// of values while parsing, and the id to answer even when the rest is refused.
#include "platform/engine/chromium/call_payload.h"
#include "platform/engine/chromium/cdp_connection.h"
#include "platform/json/strict_json.h"

#include <gtest/gtest.h>

namespace quillmont::platform::cdp {
namespace {

// Builds `depth` empty arrays nested in one another, all the openings and then all the closings,
// so nested(3) is "[[[]]]". It reaches a given depth with no other values in the way.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each case goes through read_call_payload alone. An empty refusal means the call must be
// accepted. Otherwise it must be refused with exactly that text and with the page id the refusal
// answers, which is none where the case expects none. One accepted call with bytes is then checked
// field by field.
TEST(CallPayload, ReadingTable)
{
    struct Case {
        char const* what;
        std::string payload;
        std::optional<std::uint64_t> answered_id;  // set: refused with an answer to this id
        char const* refusal;                       // empty: accepted
    };
    // The argument string alone holds kMaxArgumentsBytes characters, so with its quotes and the
    // keys around it the call runs past that size. The case still expects the size refusal to
    // carry id 4.
    std::string const big_args = "{\"i\":4,\"n\":\"echo\",\"a\":\"" + std::string(kMaxArgumentsBytes, 'x') + "\"}";
    // An argument object of 120,000 members, each a key and the number 0, only two levels deep, so
    // only the count of values can refuse it. The case expects id 5 in the refusal.
    std::string many_keys = "{\"i\":5,\"n\":\"echo\",\"a\":{";
    // The first member gets no leading comma: i = 0 adds "0":0, and i = 1 adds ,"1":0.
    for (int i = 0; i < 120'000; ++i)
        many_keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    many_keys += "}}";
    // The arguments sit inside the call's own object, so the table accepts nested(kCallDepth - 1)
    // under "a" and refuses nested(kCallDepth). The number 12345678901234567890 gives no id at
    // all, while the 70,000-deep case is refused with the same text and still answered to id 8.
    std::vector<Case> const cases {
        { "named arguments", R"({"i":1,"n":"echo","a":{"x":[1,2]}})", std::nullopt, "" },
        { "no arguments", R"({"i":2,"n":"echo"})", std::nullopt, "" },
        { "bytes after a line feed", "{\"i\":3,\"n\":\"capture_out\",\"h\":{\"X-Qm-Type\":\"png\"}}\nAAEC", std::nullopt, "" },
        { "arguments at the depth limit", "{\"i\":6,\"n\":\"echo\",\"a\":" + nested(kCallDepth - 1) + "}", std::nullopt, "" },
        { "arguments one deeper", "{\"i\":7,\"n\":\"echo\",\"a\":" + nested(kCallDepth) + "}", 7, "the call could not be read" },
        { "70,000 deep", "{\"i\":8,\"n\":\"echo\",\"a\":" + nested(70'000) + "}", 8, "the call could not be read" },
        { "larger than any command takes", big_args, 4, "the call is larger than any command takes" },
        { "too many values", many_keys, 5, "the call could not be read" },
        { "an id given twice", R"({"i":9,"n":"echo","i":10})", 9, "the key \"i\" is given twice" },
        { "an argument given twice", R"({"i":14,"n":"tab","a":{"action":1,"action":2}})", 14, "the key \"action\" is given twice" },
        { "no name", R"({"i":11,"a":{}})", 11, "the call could not be read" },
        { "bytes that are not base64", "{\"i\":12,\"n\":\"x\",\"h\":{}}\n!!!", 12, "the call's bytes could not be read" },
        { "headers too long", "{\"i\":13,\"n\":\"x\",\"h\":{\"a\":\"" + std::string(kMaxHeaderBytes, 'h') + "\"}}\nAA==", 13,
            "the call is larger than any command takes" },
        { "not the shim's", "hello", std::nullopt, "the call could not be read" },
        { "an id too long to be one", "{\"i\":12345678901234567890,\"n\":\"x\"}", std::nullopt, "the call could not be read" },
        // A text the parser cannot read gets the surrogate repair, and is then read as any other.
        { "a lone surrogate", R"({"i":15,"n":"echo","a":"X\udc00"})", std::nullopt, "" },
        { "a lone surrogate and a key given twice", R"({"i":16,"n":"echo","a":{"s":"\ud800","s":1}})", 16, "the key \"s\" is given twice" },
        { "a lone surrogate and no JSON", R"({"i":17,"n":"echo","a":"\ud800)", 17, "the call could not be read" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = read_call_payload(c.payload);
        if (std::string_view(c.refusal).empty()) {
            // A read of a case meant to pass prints its refusal text when it fails.
            EXPECT_TRUE(read) << read.error().text;
            continue;
        }
        ASSERT_FALSE(read);
        // These are optionals: a refusal that finds no id must give none, and one that finds it
        // must give the case's id.
        EXPECT_EQ(read.error().page_id, c.answered_id);
        EXPECT_EQ(read.error().text, c.refusal);
    }
    // The headers object holds a string member and a numeric one, and its key is written in mixed
    // case.
    auto raw = read_call_payload("{\"i\":3,\"n\":\"capture_out\",\"h\":{\"X-Qm-Type\":\"png\",\"n\":1}}\nAAEC");
    ASSERT_TRUE(raw);
    // std::get throws if the body is not a RawBody, so this line also checks that a line feed
    // followed by bytes makes a raw body.
    auto const& body = std::get<RawBody>(raw->body);
    // AAEC is base64 for the three bytes 0, 1 and 2. The explicit length keeps the leading zero
    // byte in the expected string.
    EXPECT_EQ(body.bytes, std::string("\x00\x01\x02", 3));
    // Only the string header is kept, under its lower-case name; the numeric "n" is dropped.
    EXPECT_EQ(body.headers, (std::map<std::string, std::string> { { "x-qm-type", "png" } }));
    EXPECT_EQ(raw->name, "capture_out");
    EXPECT_EQ(raw->page_id, 3u);
}

// A refused caller's bytes are never decoded: the refusal is asked with the name first.
TEST(CallPayload, ARefusedCallerIsAnsweredBeforeItsBytesAreRead)
{
    // Every name the refusal callback is asked about, in order.
    std::vector<std::string> asked;
    // Refuses whatever it is asked, with the name in the text.
    auto refuse = [&](std::string const& name) -> std::optional<std::string> {
        asked.push_back(name);
        return "command " + name + " not allowed";
    };
    // Bytes that are not base64: decoding them would answer that instead.
    auto read = read_call_payload("{\"i\":3,\"n\":\"capture_out\",\"h\":{}}\n!!!", refuse);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().page_id, 3u);
    // The answer is the callback's own text, not the base64 refusal, so the name was asked before
    // the bytes were decoded.
    EXPECT_EQ(read.error().text, "command capture_out not allowed");
    // Asked once only, with the name taken from the call.
    EXPECT_EQ(asked, std::vector<std::string> { "capture_out" });
    // A callback that returns no text lets the call be read as usual.
    EXPECT_TRUE(read_call_payload(R"({"i":1,"n":"echo","a":{}})", [](std::string const&) { return std::optional<std::string> {}; }));
}

// The browser's message around a call, as it writes it, with `payload` already escaped.
std::string binding_message(std::string const& binding, std::string const& escaped_payload, int context, std::string const& session)
{
    // The payload is pasted between quotes as given. executionContextId and sessionId come after
    // it, so they sit in the message's last bytes.
    return "{\"method\":\"Runtime.bindingCalled\",\"params\":{\"name\":\"" + binding + "\",\"payload\":\"" + escaped_payload
        + "\",\"executionContextId\":" + std::to_string(context) + "},\"sessionId\":\"" + session + "\"}";
}

// read_call_envelope gets only the message's first kMessageHeadBytes and its last
// kMessageTailBytes, never the middle. Each case pads its payload with 200,000 bytes and states
// what can still be found. Session and context come from the tail; page id and name come from the
// head when they are there.
TEST(CallPayload, EnvelopeReadingTable)
{
    std::string const binding = "__qm_bridge_0123";
    std::string const bytes(200'000, 'A');
    struct Case {
        char const* what;
        std::string message;
        bool read;
        std::optional<std::uint64_t> page_id;
        std::optional<std::string> name;
    };
    std::vector<Case> const cases {
        { "bytes", binding_message(binding, R"({\"i\":12,\"n\":\"capture_out\",\"h\":{}}\n)" + bytes, 4, "S1"), true, 12, "capture_out" },
        { "arguments", binding_message(binding, R"({\"i\":5,\"n\":\"echo\",\"a\":\")" + bytes + R"(\"})", 4, "S1"), true, 5, "echo" },
        { "an escaped name", binding_message(binding, R"({\"i\":6,\"n\":\"e\\\"c\u0068o\",\"a\":1})", 4, "S1"), true, 6, "e\"cho" },
        { "a name longer than the head", binding_message(binding, R"({\"i\":7,\"n\":\")" + bytes + R"(\"})", 4, "S1"), true, 7, std::nullopt },
        { "not the shim's", binding_message(binding, "hello" + bytes, 4, "S1"), true, std::nullopt, std::nullopt },
        { "another binding", binding_message("other", R"({\"i\":1,\"n\":\"echo\"})" + bytes, 4, "S1"), false, std::nullopt, std::nullopt },
        { "an end the browser never writes", binding_message(binding, R"({\"i\":1,\"n\":\"echo\"})" + bytes, 4, "S1") + "x", false,
            std::nullopt, std::nullopt },
        { "the end's words inside the payload", binding_message(binding, R"({\"i\":1,\"n\":\"echo\",\"a\":\")" + bytes
              + R"(\\\",\"executionContextId\":9},\"sessionId\":\"S9\"}\"})", 4, "S1"), true, 1, "echo" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string_view const message = c.message;
        // substr stops at the end of a message shorter than the head. The tail is the last
        // kMessageTailBytes bytes, or the whole message when it is shorter.
        auto const envelope = read_call_envelope(
            message.substr(0, kMessageHeadBytes), message.substr(message.size() - std::min(message.size(), kMessageTailBytes)), binding);
        ASSERT_EQ(envelope.has_value(), c.read);
        if (!envelope)
            continue;
        // Every readable case was built with context 4 and session S1. That includes the one whose
        // payload copies the end's words with context 9 and session S9, so the reader must take
        // the message's true end.
        EXPECT_EQ(envelope->session, "S1");
        EXPECT_EQ(envelope->context_id, 4);
        EXPECT_EQ(envelope->page_id, c.page_id);
        EXPECT_EQ(envelope->name, c.name);
    }
}

// A call seen by its ends alone: no command's name runs past the first bytes, so a call whose name
// does is too large, whoever calls; a name that is there goes to the caller's refusal, and a call
// neither settles is read in full.
TEST(CallPayload, RefusalFromTheEnds)
{
    struct Case {
        char const* what;
        // None stands for a call whose name is not within its first bytes; `cut` marks a call cut
        // short.
        std::optional<std::string> name;
        bool cut;
        bool caller_refused;
        std::optional<std::string> answer;  // none: read in full
    };
    std::string const too_large = kCallTooLargeText;
    std::vector<Case> const cases {
        { "a name, a caller that may call", "echo", false, false, std::nullopt },
        { "a name, a refused caller", "echo", false, true, "command echo not allowed" },
        { "cut short", "echo", true, false, too_large },
        { "cut short, a refused caller", "echo", true, true, too_large },
        { "a name past the first bytes", std::nullopt, false, false, too_large },
        { "a name past the first bytes, a refused caller", std::nullopt, false, true, too_large },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        // Records each name it is asked about, and refuses it only in the cases with a refused
        // caller.
        auto const refusal = [&](std::string const& name) -> std::optional<std::string> {
            asked.push_back(name);
            return c.caller_refused ? std::optional("command " + name + " not allowed") : std::nullopt;
        };
        CallEnvelope const envelope { .session = "S1", .context_id = 1, .page_id = 3, .name = c.name };
        // A cut call, or one with no name, gets kCallTooLargeText even when the caller may call,
        // so size is settled before any refusal.
        EXPECT_EQ(refusal_from_ends(envelope, c.cut, refusal), c.answer);
        // The refusal is asked of a name only, never of a call already settled.
        EXPECT_EQ(asked.size(), !c.cut && c.name ? 1u : 0u);
    }
}

TEST(StrictJson, LimitsStopTheParserEarly)
{
    // Exactly kDefaultJsonDepth levels still pass parse_strict_json.
    EXPECT_TRUE(parse_strict_json(nested(kDefaultJsonDepth)));
    // 200,000 levels are refused by the depth limit, with its own message.
    auto deep = parse_strict_json(nested(200'000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "the value is nested more than 256 deep");
    // parse_json takes its limits as an argument. With max_values 3, "[1,2,3,4]" holds more than
    // three values however the array itself is counted, and the message names the limit.
    auto many = parse_json("[1,2,3,4]", { .max_values = 3 });
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "the value holds more than 3 values");
    // The strict reader refuses a duplicate key that parse_json accepts with default limits. The
    // next line shows it also refuses a leading UTF-8 byte-order mark.
    EXPECT_FALSE(parse_strict_json(R"({"a":1,"a":2})"));
    EXPECT_TRUE(parse_json(R"({"a":1,"a":2})", {}));
    EXPECT_FALSE(parse_strict_json("\xEF\xBB\xBF{}"));
}

// The readers decide on why a text was refused, never on the text: the parser's wording is the
// library's, ours may change.
TEST(StrictJson, EachRefusalSaysWhy)
{
    struct Case {
        char const* what;
        std::string text;
        JsonLimits limits;
        JsonFault fault;
    };
    std::vector<Case> const cases {
        { "not JSON", "{\"a\":", {}, JsonFault::Malformed },
        { "a lone surrogate", R"("\udc00")", {}, JsonFault::Malformed },
        { "too long", "[1,2]", { .max_bytes = 4 }, JsonFault::TooLong },
        { "a byte-order mark", "\xEF\xBB\xBF{}", { .refuse_byte_order_mark = true }, JsonFault::ByteOrderMark },
        { "nested too deep", nested(5), { .max_depth = 4 }, JsonFault::TooDeep },
        { "too many values", "[1,2,3,4]", { .max_values = 3 }, JsonFault::TooManyValues },
        { "a key given twice", R"({"a":1,"a":2})", { .refuse_duplicate_keys = true }, JsonFault::DuplicateKey },
    };
    // Each case sets one limit, or none for the two malformed texts, and expects that limit's
    // fault.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // read_json gives the fault kind beside the text. parse_json's error is checked to be that
        // same text.
        auto read = read_json(c.text, c.limits);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().fault, c.fault) << read.error().text;
        EXPECT_EQ(parse_json(c.text, c.limits).error(), read.error().text);
    }
}

// The program's own text is read the same strictly whether the members keep their order or not.
TEST(StrictJson, OwnTextReadersAgreeAndTheOrderedOneKeepsTheOrder)
{
    struct Case {
        char const* what;
        std::string text;
        std::optional<std::string> ordered;  // the ordered value written back; none: refused
    };
    std::vector<Case> const cases {
        { "members out of byte order", R"({"b":1,"a":{"d":2,"c":3}})", R"({"b":1,"a":{"d":2,"c":3}})" },
        { "a byte-order mark", "\xEF\xBB\xBF{}", std::nullopt },
        { "a key given twice deeper down", R"({"a":{"k":1,"k":2}})", std::nullopt },
        { "the same key in two objects", R"({"a":{"k":1},"b":{"k":2}})", R"({"a":{"k":1},"b":{"k":2}})" },
        { "nested at the default depth", nested(kDefaultJsonDepth), nested(kDefaultJsonDepth) },
        { "nested deeper", nested(kDefaultJsonDepth + 1), std::nullopt },
        { "not JSON", "{\"a\":", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const plain = parse_strict_json(c.text);
        auto const ordered = parse_strict_ordered_json(c.text);
        // On a failure, the refusal text is printed when there is one.
        ASSERT_EQ(ordered.has_value(), c.ordered.has_value()) << (ordered ? "" : ordered.error());
        ASSERT_EQ(plain.has_value(), ordered.has_value());
        if (!ordered) {
            EXPECT_EQ(plain.error(), ordered.error());
            continue;
        }
        // dump keeps the members in the order they were written: b before a, and d before c.
        EXPECT_EQ(ordered->dump(), *c.ordered);
        // The plain reader's value equals the ordered one read back, so the two readers differ
        // only in member order.
        EXPECT_EQ(*plain, Json::parse(ordered->dump()));
    }
}

// A DevTools message is repaired only when the parser could not read it; whatever is refused in
// the end is malformed to the connection.
TEST(CdpMessage, RefusalsAreMalformed)
{
    struct Case {
        char const* what;
        std::string text;
        std::optional<Json> read;  // none: refused
    };
    // The lone low surrogate becomes U+FFFD, whose UTF-8 is EF BF BD. In the last case the outer
    // array adds a level, so nested(kMessageDepth) inside it is too deep, and repairing its
    // surrogate does not let it through.
    std::vector<Case> const cases {
        { "a lone surrogate", R"({"method":"x","params":{"s":"A\udc00"}})", Json { { "method", "x" }, { "params", { { "s", "A\xEF\xBF\xBD" } } } } },
        { "not JSON", R"({"method":)", std::nullopt },
        { "nested too deep", nested(kMessageDepth + 1), std::nullopt },
        { "nested too deep, with a lone surrogate", "[" + nested(kMessageDepth) + R"(,"\udc00"])", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = parse_message(c.text);
        if (c.read) {
            ASSERT_TRUE(message) << message.error().text;
            EXPECT_EQ(*message, *c.read);
            continue;
        }
        ASSERT_FALSE(message);
        // Every refused message, whatever the reason, is Malformed.
        EXPECT_EQ(message.error().kind, DevtoolsFailure::Malformed) << message.error().text;
    }
}

}  // namespace
}  // namespace quillmont::platform::cdp
