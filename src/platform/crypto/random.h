// Random bytes from the operating system, for nonces, tokens and listener states.
#pragma once

#include <cstddef>
#include <string>

namespace quillmont::platform {

std::string random_bytes(std::size_t count);
std::string random_hex(std::size_t bytes);

}  // namespace quillmont::platform
