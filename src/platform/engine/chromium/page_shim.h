// The page side of the command bridge: two scripts in every document of a bridged view.
//
// The shim (page_shim.js) runs first in the page's own world. It keeps its own references to the
// built-ins it needs (so a page that replaces JSON.stringify or Promise cannot bend the calls) and
// defines window.__QM_INVOKE__(name, args) and __QM_INVOKE__(name, bytes, {headers}).
//
// The relay (bridge_relay.js) runs in the isolated world kBridgeWorld, the only world that holds
// the engine's binding: a page cannot hand the browser a payload of its own, nor one larger than
// its caller may send. The shim hands each call to the relay through a message port linked at the
// document's start; the relay refuses a call over its limit at once, to that caller, and hands
// the rest to the binding. The host still judges the caller by the context the binding was called
// in (frame and world), never by what the payload claims.
//
// Wire form, relay to host (one binding payload): {"i": call id, "n": name, "a": args} or
// {"i": call id, "n": name, "h": headers} "\n" base64 bytes (see call_payload.h). Host to page:
// the engine evaluates `<resolver>(id, kind, value)` in the relay's world of the calling document,
// kind 0 a JSON value, 1 base64 bytes (given to the page as a Uint8Array), 2 an error text (the
// promise rejects with it); the relay passes it on to the shim.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmont::platform::cdp {

inline constexpr char kBridgeWorld[] = "quillmont-bridge";

struct BridgeNames {
    std::string binding;   // the engine's binding, in kBridgeWorld only
    std::string resolver;  // the relay's answer function
    std::string link;      // the events that link the shim to the relay
};

std::string page_shim_source(BridgeNames const& names);
// `raw_limit`: the largest raw-bytes call the view's own page may send (its frames are held to
// the arguments' limit).
std::string bridge_relay_source(BridgeNames const& names, std::size_t raw_limit);
// The scripts as they are built into the program (qm_page_script), unfilled.
std::string_view page_shim_template();
std::string_view bridge_relay_template();

// The witness of the person's own input (person_input.js), in an isolated world of every
// document: it reports to the binding `binding_name`, as JSON, each trusted input it counts in its
// frame, the other scheme's address a trusted click activated, and each navigation to another
// scheme it stopped, with whether it was the person's.
std::string person_input_source(std::string const& binding_name);
std::string_view person_input_template();

}  // namespace quillmont::platform::cdp
