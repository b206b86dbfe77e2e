#include "platform/engine/chromium/chromium_engine.h"

namespace quillmont::platform {

namespace {

class UnavailableEngine final : public WebViewEngine {
public:
    std::expected<void, std::string> start(EngineHost&, EngineOptions) override { return std::unexpected(std::string("the Chromium engine is not available")); }
    void stop() override { }
    std::expected<void, std::string> create_view(ViewOptions) override { return std::unexpected(std::string("no engine")); }
    void close_view(std::string const&) override { }
    void navigate(std::string const&, std::string const&) override { }
    void reload(std::string const&) override { }
    void set_bounds(std::string const&, Rect) override { }
    void set_visible(std::string const&, bool) override { }
    void focus(std::string const&) override { }
    void eval(std::string const&, std::string const&) override { }
    void answer_call(std::string const&, std::uint64_t, CallAnswer) override { }
    std::expected<Json, std::string> devtools_call(std::string const&, std::string const&, Json, std::chrono::milliseconds) override { return std::unexpected(std::string("no engine")); }
    std::uint64_t subscribe_devtools_event(std::string const&, std::string const&, DevtoolsEventHandler) override { return 0; }
    void unsubscribe_devtools_event(std::uint64_t) override { }
    std::expected<std::string, std::string> capture_png(std::string const&) override { return std::unexpected(std::string("no engine")); }
};

}  // namespace

std::unique_ptr<WebViewEngine> make_chromium_engine() { return std::make_unique<UnavailableEngine>(); }

}  // namespace quillmont::platform
