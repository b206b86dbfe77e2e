#include "numbers/tab_numbers.h"

namespace quillmont::numbers {

// Clickable numbers are not built yet: a tab gets no numbers script, and its binding has no one
// to talk to.
void install_and_run_numbers(platform::App&, std::string const&) { }

void on_numbers_binding(platform::App&, std::string const&, std::string const&) { }

}  // namespace quillmont::numbers
