// Folding outside text so that spellings a lenient reader takes for the same (a web server that
// maps compatibility forms and case before it routes) compare equal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {

// UTF-8 text under Unicode's NFKC_Casefold mapping: compatibility forms as their plain characters
// (fullwidth and mathematical bold letters as plain ones, the fullwidth full stop as ".", a
// no-break space as a space), case folded, and default-ignorable characters such as the soft
// hyphen removed. Bytes that are not well-formed UTF-8 become U+FFFD. None when ICU cannot fold.
std::optional<std::string> compatibility_fold(std::string_view text);

}  // namespace quillmont::platform
