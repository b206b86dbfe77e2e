// What the person typed in the address bar: an address to open, or words to search the web for.
#pragma once

#include "platform/app/app.h"

#include <string>
#include <string_view>

namespace quillmont::tabs {

// The longest typed text taken, in bytes after trimming.
inline constexpr std::size_t kMaxTypedBytes = 4000;

enum class TypedKind { Nothing, Address, Search };
struct Typed {
    TypedKind kind { TypedKind::Nothing };
    std::string address;  // the address, or the search's results address; empty for Nothing
    friend bool operator==(Typed const&, Typed const&) = default;
};

// Nothing for empty or over-long text; an http(s) address as typed; a dotted host name (with a
// path, a port) over https, or over http for localhost and 127.*; anything else a search. A
// search's address is cut, a whole character at a time, so that it stays a page a tab can show.
Typed read_typed_text(std::string_view text);

// The search engine's results address for the words.
std::string search_address(std::string_view words);

// A plain thread's body: loads the address in the active web-site tab, or opens it (or the
// search) in a new tab after the active one.
void go_to_address(platform::App& app, std::string text);

}  // namespace quillmont::tabs
