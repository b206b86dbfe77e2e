#include "platform/engine/chromium/chromium_engine.h"

#include "platform/crypto/random.h"
#include "platform/engine/chromium/browser_profile.h"
#include "platform/engine/chromium/call_payload.h"
#include "platform/engine/chromium/capture_extension.h"
#include "platform/engine/chromium/desktop_stand_in.h"
#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"
#include "platform/engine/chromium/page_shim.h"
#include "platform/errno_text.h"
#include "platform/log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace quillmont::platform {

namespace cdp {

namespace {

// A sandboxed browser is slower to start: on a loaded two-core machine it answered after 22 s,
// against 15 s without its sandbox, and once passed 30 s.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kCloseLimit = std::chrono::seconds(2);

// "HeadlessChrome/156.0.8078.149": the version follows the product's name.
std::string version_of_product(std::string const& product)
{
    auto const slash = product.find('/');
    return slash == std::string::npos ? std::string {} : product.substr(slash + 1);
}

// Chromium refuses to start as root with its sandbox on, and can start without it only by
// --no-sandbox, which leaves every web site's renderer unsandboxed. Anyone else keeps the
// sandbox: a sandboxed start that fails is reported, never retried without it.
bool sandbox_impossible() { return ::geteuid() == 0; }

}  // namespace

std::expected<void, std::string> ChromiumEngine::start(EngineHost& host, EngineOptions options)
{
    if (m_connection)
        return std::unexpected(std::string("the browser is already started"));
    m_host = &host;
    m_options = std::move(options);
    m_internal_host = split_address("http://" + m_options.internal_host).host;
    for (auto const& [origin, folder] : m_options.served_folders)
        m_served[origin_of(origin)] = folder;
    m_binding = "__qm_bridge_" + random_hex(8);
    m_resolver = "__qm_answer_" + random_hex(8);
    m_person_binding = "__qm_person_" + random_hex(8);
    m_person_world = "quillmont-person-" + random_hex(8);
    m_person_script = person_input_source(m_person_binding);
    BridgeNames const names { m_binding, m_resolver, "__qm_link_" + random_hex(8) };
    m_shim = page_shim_source(names);
    m_relay = bridge_relay_source(names, kMaxArgumentsBytes);
    m_picture_relay = bridge_relay_source(names, kMaxBytesPayload);
    prepare_capture_extension();
    if (m_played_pipe) {
        start_connection(m_played_pipe->first, m_played_pipe->second);
        return {};
    }
    if (auto launched = launch_browser(); !launched)
        return launched;
    if (auto connected = handshake(); !connected) {
        stop();
        // The browser's own reason (a sandbox that cannot run here, for one) is in its log.
        auto const log_hint = m_options.log_path.empty() ? std::string() : "; the browser's own messages are in " + m_options.log_path;
        return std::unexpected("the browser did not start (" + connected.error().first + "): " + connected.error().second + log_hint);
    }
    return {};
}

std::vector<std::string> ChromiumEngine::browser_arguments() const
{
    // The internal host and the served origins never go to the network, whatever asks for them
    // (a request the interception misses, a preconnect, a WebSocket): their names do not resolve.
    std::string rules = "MAP " + m_internal_host + " ~NOTFOUND";
    for (auto const& [origin, folder] : m_served)
        rules += ", MAP " + split_address(origin).host + " ~NOTFOUND";
    std::vector<std::string> argv {
        kChromiumProgram,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--remote-debugging-pipe",
        "--user-data-dir=" + m_options.profile_dir,
        "--host-resolver-rules=" + rules,
    };
    for (auto const& arg : m_options.browser_args)
        argv.push_back(arg);
    if (sandbox_impossible())
        argv.push_back("--no-sandbox");
    add_capture_extension_arguments(argv);
    // The first page starts its renderer with the browser; the first view takes it (see handshake).
    argv.push_back("about:blank");
    return argv;
}

// The recording's extension is written into the profile at each start, so the browser always
// loads the files of this build. Without it the browser starts all the same, and tab_capture_id
// says there is no capture.
void ChromiumEngine::prepare_capture_extension()
{
    if (m_played_pipe || m_options.profile_dir.empty())
        return;
    auto const folder = (std::filesystem::path(m_options.profile_dir) / "quillmont-recorder-extension").string();
    if (auto written = write_capture_extension(folder); !written) {
        log("the recording's extension was not written, so recordings take the screencast without the page's sound: " + written.error());
        return;
    }
    m_capture_extension = folder;
}

void ChromiumEngine::add_capture_extension_arguments(std::vector<std::string>& argv) const
{
    if (m_capture_extension.empty())
        return;
    for (auto& arg : capture_extension_arguments(m_capture_extension))
        argv.push_back(std::move(arg));
}

std::expected<void, std::string> ChromiumEngine::launch_browser()
{
    std::error_code error;
    std::filesystem::create_directories(m_options.profile_dir, error);
    if (error)
        return std::unexpected("cannot create the browser profile folder " + m_options.profile_dir + ": " + error.message());
    if (auto parent = std::filesystem::path(m_options.log_path).parent_path(); !parent.empty())
        std::filesystem::create_directories(parent, error);
    if (auto free = wait_for_free_profile(m_options.profile_dir); !free)
        return free;
    log(sandbox_impossible() ? "the browser runs without its sandbox: Chromium cannot sandbox it for root, and the program runs as root"
                             : "the browser runs in its sandbox");

    // A browser that dies must show as a failed write on the pipe, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    // The DevTools pipe: the browser reads commands on its fd 3 and writes on its fd 4.
    int to_browser[2];
    int from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0)
        return std::unexpected(errno_text("creating the DevTools pipe"));
    if (::pipe2(from_browser, O_CLOEXEC) != 0) {
        auto text = errno_text("creating the DevTools pipe");
        ::close(to_browser[0]);
        ::close(to_browser[1]);
        return std::unexpected(text);
    }
    ChildOptions child_options;
    auto const stand_in = (std::filesystem::path(m_options.profile_dir) / "quillmont-desktop").string();
    if (auto written = write_desktop_stand_in(stand_in); written)
        child_options.environment = desktop_stand_in_environment(stand_in);
    else
        log("the browser's stand-in for the desktop's settings was not written, so a page's link to a scheme such as tel: can "
            "leave its tab waiting on a question nobody sees: " + written.error());
    child_options.pipe_fds = { to_browser[0], from_browser[1] };
    // Left running, it would hold the person's profile, and the next start's browser could not
    // have it.
    child_options.ends_with_this_process = true;
    // Chromium is noisy, and a pipe nobody reads would stall it.
    if (!m_options.log_path.empty())
        child_options.output_file = m_options.log_path;
    auto process = start_child(browser_arguments(), child_options);
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    if (!process) {
        ::close(to_browser[1]);
        ::close(from_browser[0]);
        return std::unexpected(process.error());
    }
    {
        std::lock_guard lock(m_mutex);
        m_process = std::move(*process);
    }
    trace_start_phase("browser spawned");
    start_connection(from_browser[0], to_browser[1]);
    return {};
}

std::expected<void, std::pair<std::string, std::string>> ChromiumEngine::handshake()
{
    // The whole handshake goes out at once: the pipe holds it until the browser reads, and the
    // browser handles it in order, so no step waits a round trip for the one before. Titles come
    // with targetInfoChanged; pop-ups are held at birth by the browser-wide auto-attach and their
    // documents stopped by the browser-wide Fetch (see on_browser_event).
    std::vector<std::pair<std::string, Json>> const steps {
        { kBrowserGetVersion, Json::object() },
        { kTargetGetTargets, Json::object() },
        { kTargetSetDiscoverTargets, { { "discover", true } } },
        { kTargetSetAutoAttach, { { "autoAttach", true }, { "waitForDebuggerOnStart", true }, { "flatten", true } } },
        { kFetchEnable,
            { { "patterns",
                Json::array({ { { "urlPattern", "*" }, { "resourceType", "Document" } }, { { "urlPattern", "*" + m_internal_host + "*" } } }) } } },
    };
    struct Answers {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::optional<std::expected<Json, std::string>>> answers;
        std::size_t left { 0 };
        std::vector<std::string> other_pages;
    };
    auto answers = std::make_shared<Answers>();
    answers->answers.resize(steps.size());
    answers->left = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto const& [method, params] = steps[i];
        m_connection->send(method, params, {}, [this, answers, i, method](std::expected<Json, std::string> answer) {
            std::vector<std::string> others;
            if (method == kBrowserGetVersion && answer)
                trace_start_phase("browser answered");
            if (method == kTargetGetTargets && answer)
                others = keep_first_page(*answer);
            std::lock_guard lock(answers->mutex);
            answers->answers[i] = std::move(answer);
            answers->other_pages.insert(answers->other_pages.end(), others.begin(), others.end());
            --answers->left;
            answers->done.notify_all();
        });
    }
    std::vector<std::string> others;
    {
        std::unique_lock lock(answers->mutex);
        answers->done.wait_until(lock, std::chrono::steady_clock::now() + kStartLimit, [&] { return answers->left == 0; });
        for (std::size_t i = 0; i < steps.size(); ++i) {
            auto const& answer = answers->answers[i];
            if (!answer)
                return std::unexpected(std::pair { steps[i].first, steps[i].first + " timed out after " + std::to_string(kStartLimit.count() * 1000) + " ms" });
            if (!*answer)
                return std::unexpected(std::pair { steps[i].first, answer->error() });
        }
        std::lock_guard engine_lock(m_mutex);
        m_version = version_of_product(text_of(*answers->answers[0].value(), "product"));
        others = answers->other_pages;
    }
    for (auto const& id : others)
        m_connection->send(kTargetCloseTarget, { { "targetId", id } });
    return {};
}

// Reader thread, on the answer to Target.getTargets, before any attachment it names: the page
// the browser opened with its window is kept for the first view, which so needs no target of its
// own and finds its renderer already started. Any other page is not a view: it is closed, and its
// attachment ignored. The pages to close are returned.
std::vector<std::string> ChromiumEngine::keep_first_page(Json const& targets)
{
    std::vector<std::string> others;
    std::lock_guard lock(m_mutex);
    for (auto const& info : targets.value("targetInfos", Json::array())) {
        if (text_of(info, "type") != "page")
            continue;
        auto const id = text_of(info, "targetId");
        if (!m_first_page && !id.empty()) {
            m_first_page = FirstPage { .target_id = id };
            continue;
        }
        others.push_back(id);
        m_view_of_target[id] = {};
    }
    return others;
}

void ChromiumEngine::start_connection(int read_fd, int write_fd)
{
    m_connection = std::make_unique<Connection>(read_fd, write_fd);
    m_connection->start([this](Json const& message) { on_event(message); }, [this](std::string const& reason) { on_gone(reason); },
        LargeMessages {
            .limit = [this](std::string_view head) { return message_limit(head); },
            .screen = [this](std::string_view head, std::string_view tail, bool cut) { return screen_message(head, tail, cut); },
        });
}

void ChromiumEngine::stop()
{
    if (!m_connection || m_stopping.exchange(true))
        return;
    if (m_connection->alive())
        (void)m_connection->call(kBrowserClose, Json::object(), {}, kCloseLimit);  // it is ended below whether or not it answers
    Child process;
    {
        std::lock_guard lock(m_mutex);
        process = std::move(m_process);
    }
    // Killed when it does not end in time; helpers left in its group go either way.
    process.wait_for_exit(kCloseLimit);
    process.stop(Millis(0));
    m_connection->close();
    std::lock_guard lock(m_mutex);
    m_stopped = true;
}

std::string ChromiumEngine::version() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

std::optional<int> ChromiumEngine::process_id() const
{
    std::lock_guard lock(m_mutex);
    if (!m_process.running() || m_stopped)
        return std::nullopt;
    return m_process.pid();
}

}  // namespace cdp

std::unique_ptr<WebViewEngine> make_chromium_engine() { return std::make_unique<cdp::ChromiumEngine>(); }

std::unique_ptr<WebViewEngine> make_chromium_engine_on_pipe_for_testing(int read_fd, int write_fd)
{
    auto engine = std::make_unique<cdp::ChromiumEngine>();
    engine->play_browser_for_testing(read_fd, write_fd);
    return engine;
}

std::optional<int> browser_process_id_for_testing(WebViewEngine& engine)
{
    auto* chromium = dynamic_cast<cdp::ChromiumEngine*>(&engine);
    return chromium ? chromium->process_id() : std::nullopt;
}

std::size_t large_calls_received_for_testing(WebViewEngine& engine)
{
    auto* chromium = dynamic_cast<cdp::ChromiumEngine*>(&engine);
    return chromium ? chromium->large_calls() : 0;
}

}  // namespace quillmont::platform
