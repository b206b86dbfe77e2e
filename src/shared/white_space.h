// Trimming typed and page-given text of white space as Unicode defines it (the White_Space
// property), on UTF-8 bytes. Malformed bytes are kept: they are not white space.
#pragma once

#include <string_view>

namespace quillmont::shared {

// Whether the code point has Unicode's White_Space property.
bool is_white_space(char32_t code);

// The code point at the start of `text` when it is white space: its length in bytes, else 0.
std::size_t leading_white_space_length(std::string_view text);
// The same for the code point that ends `text`.
std::size_t trailing_white_space_length(std::string_view text);
// `text` without white space at either end; a view into `text`.
std::string_view trim_white_space(std::string_view text);
// Whether `text` holds any white space anywhere.
bool has_white_space(std::string_view text);

}  // namespace quillmont::shared
