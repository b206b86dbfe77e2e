// Hands an address to the desktop's default handler (a browser, the mail program, a dialler).
#pragma once

#include <expected>
#include <string>

namespace quillmont::platform {

// Any thread; does not wait for the handler. Runs `xdg-open` with the address as its one
// argument (never through a shell). An address that begins with "-" is refused, since the
// opener would read it as an option.
[[nodiscard]] std::expected<void, std::string> open_external(std::string const& address);

}  // namespace quillmont::platform
