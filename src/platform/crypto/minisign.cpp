/*
 * Reads minisign public key and signature files and checks signatures with libsodium. Both parsers
 * cut the text into an exact number of lines with split_lines, decode the base64 lines and copy
 * fixed-size fields into the header's structs. minisign_verify then checks the algorithm, the key
 * id, the signature over the BLAKE2b-512 hash of the data and the global signature over the
 * trusted comment. The text overload parses both files first and prefixes the failing one's name.
 * The trusted-comment helpers split an already verified comment into tab-separated fields.
 */
#include "platform/crypto/minisign.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/digest.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmont::platform {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Exactly `count` lines, each without its line end; one line end after the last is allowed.
std::optional<std::vector<std::string_view>> split_lines(std::string_view file, std::size_t count)
{
    // Fails as soon as one line too many is seen. With count 2, "a\nb\n" gives "a", then "b", and
    // the input is then empty, so the loop ends with two lines; "a\nb\n\n" gives a third, empty
    // line and fails.
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        std::size_t const end = file.find('\n');
        std::string_view line = file.substr(0, end);
        // A trailing carriage return is dropped, so "\r\n" files read the same as "\n" files.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lines.size() > count)
            return std::nullopt;
        if (end == std::string_view::npos)
            break;
        file.remove_prefix(end + 1);
    }
    if (lines.size() != count)
        return std::nullopt;
    return lines;
}

template<std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& target, std::string_view bytes)
{
    // Copies exactly N bytes without a length check; each caller passes a span whose size it has
    // already checked.
    std::memcpy(target.data(), bytes.data(), N);
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file)
{
    auto const lines = split_lines(file, 2);
    if (!lines)
        return std::unexpected(std::string("a public key file has two lines"));
    if (!(*lines)[0].starts_with(kUntrustedPrefix))
        return std::unexpected(std::string("the first line is not an untrusted comment"));
    auto const bytes = base64_decode((*lines)[1]);
    if (!bytes)
        return std::unexpected(std::string("the key line is not base64"));
    // 2 bytes of algorithm marker, 8 of key id and 32 of Ed25519 key: 42 in all.
    if (bytes->size() != 2 + 8 + 32)
        return std::unexpected(std::string("the key has the wrong length"));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected(std::string("the key is not an Ed25519 key"));
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file)
{
    auto const lines = split_lines(file, 4);
    if (!lines)
        return std::unexpected(std::string("a signature file has four lines"));
    if (!(*lines)[0].starts_with(kUntrustedPrefix))
        return std::unexpected(std::string("the first line is not an untrusted comment"));
    auto const bytes = base64_decode((*lines)[1]);
    if (!bytes)
        return std::unexpected(std::string("the signature line is not base64"));
    if (bytes->size() != 2 + 8 + 64)
        return std::unexpected(std::string("the signature has the wrong length"));
    // Both "ED" and legacy "Ed" are read here, so that minisign_verify can name the legacy form in
    // its error; the refusal happens there.
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'D' && (*bytes)[1] != 'd'))
        return std::unexpected(std::string("the signature algorithm is unknown"));
    if (!(*lines)[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string("the third line is not a trusted comment"));
    auto const global = base64_decode((*lines)[3]);
    if (!global)
        return std::unexpected(std::string("the global signature line is not base64"));
    if (global->size() != 64)
        return std::unexpected(std::string("the global signature has the wrong length"));

    MinisignSignature signature;
    copy_bytes(signature.algorithm, std::string_view(*bytes).substr(0, 2));
    copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));
    // Only the prefix is cut. The comment's bytes are kept exactly, because the global signature
    // covers them.
    signature.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
    copy_bytes(signature.global_signature, *global);
    return signature;
}

std::expected<std::string, std::string> minisign_verify(MinisignPublicKey const& key, MinisignSignature const& signature,
    std::string_view data)
{
    ensure_sodium();
    // The algorithm is checked before anything else, so a legacy signature is refused even when it
    // would verify.
    if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd')
        return std::unexpected(std::string("legacy signature over the raw data; only pre-hashed signatures are accepted"));
    if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D')
        return std::unexpected(std::string("unknown signature algorithm"));
    if (signature.key_id != key.key_id)
        return std::unexpected("signed with another key (" + minisign_key_id_text(signature.key_id) + ", expected " +
                               minisign_key_id_text(key.key_id) + ")");

    // The "ED" form signs the 64-byte BLAKE2b hash, not the data itself; the static_assert ties
    // this buffer to that size.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<unsigned char const*>(data.data()), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the signature does not match the data"));

    // The global signature covers the 64 signature bytes followed by the comment. A trusted
    // comment copied onto another signature therefore fails here.
    std::string signed_comment(reinterpret_cast<char const*>(signature.signature.data()), signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
            reinterpret_cast<unsigned char const*>(signed_comment.data()), signed_comment.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the trusted comment does not match its signature"));
    return signature.trusted_comment;
}

std::expected<std::string, std::string> minisign_verify(std::string_view public_key_file, std::string_view signature_file,
    std::string_view data)
{
    auto const key = parse_minisign_public_key(public_key_file);
    if (!key)
        return std::unexpected("public key: " + key.error());
    auto const signature = parse_minisign_signature(signature_file);
    if (!signature)
        return std::unexpected("signature: " + signature.error());
    return minisign_verify(*key, *signature, data);
}

std::string minisign_key_id_text(std::array<std::uint8_t, 8> const& key_id)
{
    unsigned long long value = 0;
    // Walks from the last byte down, so byte 0 ends up least significant: the bytes 01 00 00 00 00
    // 00 00 00 give 1 and print as "1".
    for (std::size_t i = key_id.size(); i-- > 0;)
        value = (value << 8) | key_id[i];
    // Sixteen hex digits at most for 64 bits, plus the terminating NUL.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llX", value);
    return digits;
}

std::vector<std::string_view> trusted_comment_fields(std::string_view comment)
{
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t const tab = comment.find('\t');
        // A field ends at a tab or at the end, so "a\t\tb" gives "a", "", "b", and an empty
        // comment gives one empty field.
        fields.push_back(comment.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        comment.remove_prefix(tab + 1);
    }
}

std::optional<std::string_view> trusted_comment_value(std::string_view comment, std::string_view key)
{
    for (std::string_view field : trusted_comment_fields(comment)) {
        // The character after the key must be ':'. With key "file", the field "file:name" gives
        // "name", "filename:x" does not match, and "file:" gives an empty value.
        if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':')
            return field.substr(key.size() + 1);
    }
    return std::nullopt;
}

}  // namespace quillmont::platform
