// Arbitrary bytes as the head of a browser's return request: judging never crashes, and whatever
// it accepts holds up to what an accepted return promises.
#include "signin/return_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// A fixed 48-character state for every input, so an accepted head must either contain it literally
// or carry a '%' that may encode it.
constexpr std::string_view kState = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::uint16_t kPort = 41234;

// Returns quietly when the rule holds; otherwise prints the rule with the whole head and aborts,
// which libFuzzer keeps as a crash along with its input.
void require(bool holds, char const* what, std::string_view head)
{
    if (holds)
        return;
    std::fprintf(stderr, "%s for the head:\n%.*s\n", what, static_cast<int>(head.size()), head.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quillmont::signin;
    std::string_view const head(reinterpret_cast<char const*>(data), size);
    // Each head is judged under both listener modes, so one input tests the sign-in promises and
    // the connection promises.
    for (auto const mode : { ReturnMode::SignIn, ReturnMode::Connection }) {
        auto const verdict = judge_return_request(head, kPort, kState, mode);
        // NotFound is the only refusal; any other answer counts as acceptance and must keep every
        // rule below.
        if (verdict.answer == ReturnAnswer::NotFound)
            continue;
        require(head.starts_with("GET /"), "accepted without GET and a path", head);
        // A head holding a '%' passes even without the literal state, since the state may arrive
        // percent-encoded.
        require(head.find(kState) != std::string_view::npos || head.find('%') != std::string_view::npos, "accepted without the state", head);
        if (verdict.answer == ReturnAnswer::SignedIn) {
            require(mode == ReturnMode::SignIn, "a sign-in from a connection listener", head);
            require(is_valid_token(verdict.code), "an invalid code", head);
            require(!verdict.flow_id || is_valid_token(*verdict.flow_id), "an invalid flow id", head);
        } else {
            require(mode == ReturnMode::Connection, "a connection from a sign-in listener", head);
            require(!verdict.next || is_safe_next(*verdict.next), "an unsafe next path", head);
        }
    }
    return 0;
}
