#include "signin/listener.h"

#include "platform/app/threads.h"
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "shared/web_view_policies.h"
#include "tabs/link_routing.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <thread>

namespace quillmont::signin {

namespace {

using platform::App;
using platform::CommandCall;

void listen_command(App& app, CommandCall& call, platform::CallerView const& caller, ReturnMode mode)
{
    shared::check_run(call, caller, shared::require_portal, [&] { call.reply_invoke(start_listener(app, caller.label, mode)); });
}

// What a finished return does in the program: on the UI thread, while the App runs.
void act_on_return(App& app, std::string const& label, ReturnVerdict const& verdict)
{
    if (verdict.answer == ReturnAnswer::SignedIn)
        open_returned_path(app, label, returned_sign_in_path(verdict.code, verdict.flow_id));
    else if (verdict.next && is_safe_next(*verdict.next))
        open_returned_path(app, label, *verdict.next);
    else
        tabs::show_main_window(app);
}

}  // namespace

void sign_in_listen_command(App& app, CommandCall call, platform::CallerView const& caller)
{
    listen_command(app, call, caller, ReturnMode::SignIn);
}

void return_listen_command(App& app, CommandCall call, platform::CallerView const& caller)
{
    listen_command(app, call, caller, ReturnMode::Connection);
}

std::expected<platform::AnswerJson, std::string> start_listener(App& app, std::string const& label, ReturnMode mode)
{
    auto slot = app.state().shared<Slot>();
    // The hand-off window opens even when the listener then fails to open.
    app.state_of<shared::WebViewPolicyState>().sign_in_until.exchange(static_cast<std::uint64_t>(app.clock().unix_now()) + shared::kSignInHandoffSeconds);
    auto socket = platform::TcpListener::bind_loopback();
    if (!socket)
        return std::unexpected(socket.error());
    auto port = socket->local_port();
    if (!port)
        return std::unexpected(port.error());
    Listener listener {
        .label = label,
        .socket = std::move(*socket),
        .generation = slot->generation.fetch_add(1) + 1,
        .port = *port,
        .state = new_return_state(),
        .mode = mode,
        .deadline = app.clock().now() + kListenerLifetime,
        .slot = slot,
    };
    platform::AnswerJson ticket = platform::AnswerJson::object();
    ticket["port"] = listener.port;
    ticket["state"] = listener.state;
    app.spawn_background("qm-loopback-return", [&app, listener = std::make_shared<Listener>(std::move(listener))]() mutable {
        run_listener(app, std::move(*listener));
    });
    return ticket;
}

void run_listener(App& app, Listener listener)
{
    // Anything but the loopback gets no answer at all.
    platform::HeadGatherer heads({ .bytes = kReturnHeadLimit, .time = kReadLimit, .connections = kSideBySide },
        [](platform::PeerAddress const& peer) { return peer.is_loopback(); });
    bool returned = false;
    while (!returned && listener.slot->generation.load() == listener.generation && app.clock().now() < listener.deadline
        && !app.loop().has_quit()) {
        for (auto& received : heads.wait(listener.socket, kAcceptPoll)) {
            if (returned)
                break;
            auto verdict = serve_return(received, listener.port, listener.state, listener.mode);
            if (verdict.answer == ReturnAnswer::NotFound)
                continue;
            app.post_view_message([&app, label = listener.label, verdict = std::move(verdict)] { act_on_return(app, label, verdict); });
            returned = true;
        }
    }
    listener.socket.close();
}

ReturnVerdict serve_return(platform::ReceivedHead& received, std::uint16_t port, std::string const& state, ReturnMode mode)
{
    auto verdict = judge_return_request(received.head, port, state, mode);
    // A few hundred bytes into a fresh connection: the socket takes them at once, and a peer that
    // somehow would not is not waited for.
    (void)received.connection.send_all(return_answer_text(verdict.answer, shared::portal_origin()));  // not waited for: see above
    received.connection.close();
    return verdict;
}

void open_returned_path(platform::App& app, std::string const& label, std::string const& path)
{
    tabs::show_main_window(app);
    auto address = shared::portal_url_for_path(path);
    if (!address)
        return;
    app.spawn_background("qm-returned-path", [&app, label, target = tabs::TabTarget { std::move(*address), path }] {
        tabs::open_return_in_tab(app, label, target);
    });
}

}  // namespace quillmont::signin
