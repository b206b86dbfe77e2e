// How a fuzz target reports a broken rule: the rule (and the text that broke it) on stderr, then
// an abort, which libFuzzer keeps as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillmont::fuzz {

[[noreturn]] inline void fault(char const* what)
{
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

[[noreturn]] inline void fault(char const* what, std::string_view text)
{
    std::fprintf(stderr, "%s: <%.*s>\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace quillmont::fuzz
