// The loopback return of a sign-in or an account connection done in the person's browser. The
// portal page asks for a listener before it sends the person there; the program listens on
// 127.0.0.1 for the one request that carries the result back, answers the browser with a redirect
// to the portal's "done" page, and brings the result into the tab that asked.
#pragma once

#include "platform/app/app.h"
#include "platform/net/tcp.h"
#include "signin/return_request.h"
#include "signin/slot.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quillmont::signin {

inline constexpr std::chrono::seconds kListenerLifetime { 600 };
// How often the listener looks whether a newer one or the App's end has stopped it.
inline constexpr platform::Millis kAcceptPoll { 100 };
// Each connection's whole request head, from its acceptance.
inline constexpr platform::Millis kReadLimit { 5000 };
// Connections read side by side. Any program on the machine may connect, so one more pushes out
// the one that has waited longest rather than being kept waiting itself.
inline constexpr std::size_t kSideBySide = 32;

// UI thread, portal tabs only: starts a listener and answers {"port", "state"}.
void sign_in_listen_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void return_listen_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

// Everything one listener thread owns besides the App. The thread is one of the App's background
// jobs: it stops when the App's loop quits, and the App joins it before it goes.
struct Listener {
    std::string label;  // the tab view that asked
    platform::TcpListener socket;
    std::uint64_t generation { 0 };
    std::uint16_t port { 0 };
    std::string state;
    ReturnMode mode { ReturnMode::SignIn };
    platform::SteadyTime deadline;  // on the program's clock
    std::shared_ptr<Slot> slot;
};

// Opens a listener for the calling tab view and starts its thread; answers the ticket JSON
// (`port` then `state`) or the system's error text.
[[nodiscard]] std::expected<platform::AnswerJson, std::string> start_listener(platform::App& app, std::string const& label, ReturnMode mode);

// Thread body: serves connections side by side until a valid return, the lifetime's end on the
// program's clock, a newer listener, or the App's end.
void run_listener(platform::App& app, Listener listener);

// Judges and answers one connection's request head, then closes it.
ReturnVerdict serve_return(platform::ReceivedHead& received, std::uint16_t port, std::string const& state, ReturnMode mode);

// UI thread, for the loopback return: shows the window and, for an acceptable portal path, brings
// the tab `label` back with it on a plain thread (a new tab when that one is gone).
void open_returned_path(platform::App& app, std::string const& label, std::string const& path);

}  // namespace quillmont::signin
