// The page side of the command bridge: the first script of every document in a bridged view.
// It keeps its own references to the engine's binding and to the built-ins it needs (so a page that replaces JSON.stringify or Promise cannot bend the calls)
// and defines window.__QM_INVOKE__(name, args) and __QM_INVOKE__(name, bytes, {headers}).
//
// Wire form, page to host (one binding payload): {"n": name, "i": call id, "a": args} or
// {"n": name, "i": call id, "b": base64 bytes, "h": headers}. Host to page: the engine evaluates
// `<resolver>(id, kind, value)` in the calling context, kind 0 a JSON value, 1 base64 bytes
// (given to the page as a Uint8Array), 2 an error text (the promise rejects with it).
#pragma once

#include <string>
#include <string_view>

namespace quillmont::platform::cdp {

std::string page_shim_source(std::string const& binding_name, std::string const& resolver_name);
// page_shim.js as it is built into the program (qm_page_script), the two names unfilled.
std::string_view page_shim_template();

// The witness of the person's own input (person_input.js), in an isolated world of every
// document: it calls the binding `binding_name` with "pointer" or "key" at each trusted input it
// counts in its frame.
std::string person_input_source(std::string const& binding_name);
std::string_view person_input_template();

}  // namespace quillmont::platform::cdp
