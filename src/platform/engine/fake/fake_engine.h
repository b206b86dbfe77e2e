// The in-memory engine of the unit tests: it keeps what it was asked (views, addresses, scripts,
// answers) and lets a test raise what a page would do (a command call, a navigation, a pop-up).
#pragma once

#include "platform/engine/devtools_subscriptions.h"
#include "platform/engine/engine.h"

#include <mutex>

namespace quillmont::platform {

class FakeEngine final : public WebViewEngine {
public:
    struct View {
        ViewOptions options;
        std::string url;
        Rect bounds;
        bool visible { false };
        bool focused { false };
        bool closed { false };
        int reloads { 0 };
        std::vector<std::string> evals;
    };
    struct Answer {
        std::string view;
        std::uint64_t call_id;
        CallAnswer answer;
    };
    // Plays the browser: an error text is the browser's own refusal of the method.
    using DevtoolsResponder = std::function<std::expected<Json, std::string>(std::string const& view, std::string const& method, Json const& params)>;
    // What version() says: a browser of the same major version as the real one.
    static constexpr char kVersion[] = "130.0.6723.116";
    using CaptureResponder = std::function<std::expected<std::string, std::string>(std::string const& view)>;

    std::expected<void, std::string> start(EngineHost& host, EngineOptions options) override;
    void stop() override;
    std::string version() const override { return kVersion; }
    std::expected<void, std::string> create_view(ViewOptions options) override;
    void close_view(std::string const& label) override;
    void navigate(std::string const& label, std::string const& url) override;
    void reload(std::string const& label) override;
    void set_bounds(std::string const& label, Rect bounds) override;
    void set_visible(std::string const& label, bool visible) override;
    void focus(std::string const& label) override;
    void eval(std::string const& label, std::string const& script) override;
    void answer_call(std::string const& label, std::uint64_t call_id, CallAnswer answer) override;
    std::expected<Json, DevtoolsError> devtools_call(std::string const& label, std::string const& method, Json params, std::chrono::milliseconds limit) override;
    void devtools_send(std::string const& label, std::string const& method, Json params, DevtoolsDone done) override;
    std::uint64_t subscribe_devtools_event(std::string const& label, std::string const& event, DevtoolsEventHandler handler) override;
    void unsubscribe_devtools_event(std::uint64_t id) override;
    std::expected<std::string, std::string> capture_png(std::string const& label) override;
    // The fake has no tabs to capture: the recording takes its other way.
    std::expected<std::string, std::string> tab_capture_id(std::string const&, std::string const&, std::chrono::milliseconds) override
    {
        return std::unexpected(std::string("the fake engine captures no tab"));
    }

    // What the engine was asked. Copies, so a test can read them while the program runs.
    std::optional<View> view(std::string const& label) const;
    std::vector<std::string> view_labels() const;  // open views, in creation order
    std::vector<Answer> answers() const;
    std::vector<std::pair<std::string, std::string>> devtools_calls() const;  // (view, method)
    EngineOptions const& options() const { return m_options; }

    // What a page does. The host sees these as it would from a real engine.
    std::uint64_t raise_call(std::string const& view, std::string const& name, CallBody body, std::string frame_url = {}, bool main_frame = true);
    // Answers the host's decision once it has made it (after the test ran the UI loop).
    std::shared_ptr<std::optional<NavigationDecision>> raise_navigation(NavigationRequest request);
    std::shared_ptr<std::optional<NewWindowDecision>> raise_new_window(NewWindowRequest request);
    void raise_title(std::string const& view, std::string const& title);
    void raise_load_finished(std::string const& view, bool ok);
    // The main frame committed `url` (the view's address follows it, as a real page's does).
    void raise_url_changed(std::string const& view, std::string const& url);
    void raise_devtools_event(std::string const& view, std::string const& event, Json const& params);
    void set_devtools_responder(DevtoolsResponder responder);
    // devtools_send without waiting for a reply: the sender may answer now, later, from another
    // thread, or drop `done` unrun. Without one, devtools_send answers at once from the responder.
    using DevtoolsSender = std::function<void(std::string const& view, std::string const& method, Json const& params, DevtoolsDone done)>;
    void set_devtools_sender(DevtoolsSender sender);
    // The pictures capture_png gives; without a responder the fake draws nothing and says so.
    void set_capture_responder(CaptureResponder responder);
    // create_view of a view with this label fails, as a browser that cannot make it would.
    void refuse_view(std::string label);
    EngineHost& host() { return *m_host; }

private:
    View* find(std::string const& label);

    mutable std::mutex m_mutex;
    EngineHost* m_host { nullptr };
    EngineOptions m_options;
    std::vector<std::string> m_refused_views;
    std::vector<std::pair<std::string, View>> m_views;
    std::vector<Answer> m_answers;
    std::vector<std::pair<std::string, std::string>> m_devtools_calls;
    DevtoolsResponder m_devtools_responder;
    DevtoolsSender m_devtools_sender;
    CaptureResponder m_capture_responder;
    DevtoolsSubscriptions m_subscriptions;
    std::uint64_t m_next_id { 1 };
};

}  // namespace quillmont::platform
