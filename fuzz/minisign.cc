// libFuzzer target for the minisign readers: the input is split at its first NUL into a public
// key file and a signature file (without a NUL, it is tried as both). Whatever parses is
// verified against fixed data; a key that parses is also tried against a signature made from
// the input's bytes, and the trusted-comment helpers read every comment.
#include "platform/crypto/base64.h"
#include "platform/crypto/minisign.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quillmont::platform;

void read_comment(std::string_view comment)
{
    std::size_t total = 0;
    for (auto field : trusted_comment_fields(comment))
        total += field.size();
    if (total > comment.size()) {
        std::fputs("fields longer than their comment\n", stderr);
        std::abort();
    }
    for (char const* key : { "timestamp", "file", "version", "" })
        (void)trusted_comment_value(comment, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    std::size_t const nul = input.find('\0');
    std::string_view const key_text = nul == std::string_view::npos ? input : input.substr(0, nul);
    std::string_view const signature_text = nul == std::string_view::npos ? input : input.substr(nul + 1);

    auto const key = parse_minisign_public_key(key_text);
    auto const signature = parse_minisign_signature(signature_text);
    read_comment(input);
    if (signature) {
        read_comment(signature->trusted_comment);
        MinisignPublicKey fixed;
        fixed.key_id = signature->key_id;
        auto const verified = minisign_verify(fixed, *signature, "data");
        if (verified) {
            std::fputs("a zero key verified a signature\n", stderr);
            std::abort();
        }
    }
    if (key && signature)
        (void)minisign_verify(*key, *signature, input);

    // Base64 is canonical: whatever decodes encodes back to the same text.
    auto const decoded = base64_decode(input);
    if (decoded && base64_encode(*decoded) != input) {
        std::fputs("base64 round trip differs\n", stderr);
        std::abort();
    }
    (void)minisign_verify(key_text, signature_text, input);
    return 0;
}
