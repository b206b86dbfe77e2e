// Minisign signatures (https://jedisct1.github.io/minisign/), verified with libsodium.
//
// A public key file is two lines: "untrusted comment: ..." and the base64 of
// "Ed" || key id (8 bytes) || Ed25519 public key (32 bytes).
// A signature file is four lines: "untrusted comment: ...", the base64 of
// algorithm (2 bytes) || key id (8 bytes) || Ed25519 signature (64 bytes),
// "trusted comment: " followed by the comment, and the base64 of the global signature: Ed25519
// over the 64 signature bytes followed by the comment's bytes.
//
// Only the pre-hashed algorithm "ED" (the signature covers the BLAKE2b-512 hash of the data) is
// verified. Legacy "Ed" signatures over the raw data are read but refused by minisign_verify,
// so a signature cannot be downgraded to the older form.
//
// Every function here is pure and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::platform {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm {};  // "ED" pre-hashed, "Ed" legacy
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature {};
};

// The text of a public key file (a line end after the second line is allowed, "\r\n" too).
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file);

// The text of a signature file (a line end after the fourth line is allowed, "\r\n" too).
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file);

// Checks, in this order: the pre-hashed algorithm, the key id, the signature over the
// BLAKE2b-512 hash of `data`, and the global signature over signature and trusted comment.
// Gives the trusted comment, whose meaning (file name, time, version) the caller judges; the
// error is a short English text naming the check that failed.
[[nodiscard]] std::expected<std::string, std::string> minisign_verify(MinisignPublicKey const& key,
    MinisignSignature const& signature, std::string_view data);

// Both files as text; a parse error is given as "public key: ..." or "signature: ...".
[[nodiscard]] std::expected<std::string, std::string> minisign_verify(std::string_view public_key_file,
    std::string_view signature_file, std::string_view data);

// A key id as minisign prints it: the 8 bytes as a little-endian number in upper-case hex,
// without leading zeros.
std::string minisign_key_id_text(std::array<std::uint8_t, 8> const& key_id);

// A trusted comment read as fields separated by tab characters (minisign writes
// "timestamp:1700000000<TAB>file:name<TAB>hashed"). The fields in order, empty ones kept.
std::vector<std::string_view> trusted_comment_fields(std::string_view comment);
// What follows "`key`:" in the first field that begins with it, or none.
std::optional<std::string_view> trusted_comment_value(std::string_view comment, std::string_view key);

}  // namespace quillmont::platform
