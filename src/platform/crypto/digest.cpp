/*
 * Computes BLAKE2b fingerprints through libsodium and returns them as lower-case hex. Every use
 * first runs the one-time libsodium setup, which ends the process when it fails.
 */
#include "platform/crypto/digest.h"

#include "platform/app/fatal.h"

#include <sodium.h>

#include <vector>

namespace quillmont::platform {

void ensure_sodium()
{
    // A function-local static is initialised only once, even with several threads calling, so
    // sodium_init runs a single time.
    static bool const ready = [] {
        if (sodium_init() < 0)
            fatal("libsodium could not be initialised");
        return true;
    }();
    (void)ready;
}

std::string digest_hex(std::string_view data, std::size_t bytes)
{
    ensure_sodium();
    if (bytes < crypto_generichash_BYTES_MIN || bytes > crypto_generichash_BYTES_MAX)
        fatal("a digest of " + std::to_string(bytes) + " bytes was asked for");
    std::vector<unsigned char> hash(bytes);
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<unsigned char const*>(data.data()), data.size(), nullptr, 0);
    // One extra byte holds the NUL that sodium_bin2hex writes: a 16-byte digest needs 33, and
    // pop_back leaves 32 digits.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    hex.pop_back();
    return hex;
}

}  // namespace quillmont::platform
