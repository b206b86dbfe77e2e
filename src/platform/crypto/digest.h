// Short fingerprints of texts (BLAKE2b through libsodium), for names that must come out the same
// at every start and in every version of the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmont::platform {

// Sets libsodium up once; every use of it comes after this. Ends the process when it cannot.
void ensure_sodium();

// The BLAKE2b hash of `data`, `bytes` long (16 to 64), in lower-case hex digits.
std::string digest_hex(std::string_view data, std::size_t bytes);

}  // namespace quillmont::platform
