#include "tools/recording.h"

#include "cdp/devtools.h"
#include "cdp/methods.h"
#include "platform/log.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "shared/web_view_policies.h"
#include "shared/window_names.h"
#include "tools/capture_commands.h"
#include "tools/handover.h"
#include "tools/screenshots.h"
#include "tools/tools.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace quillmont::tools {

namespace {

using platform::App;
using platform::Json;
using platform::log;

constexpr std::uint64_t kPageSeconds = 10;
constexpr std::uint64_t kShareSeconds = 120;
constexpr std::uint64_t kStartSeconds = 20;
constexpr std::uint64_t kStateSeconds = 5;
constexpr std::uint64_t kStopSeconds = 30;
constexpr std::uint64_t kChunkSeconds = 30;
constexpr std::uint64_t kForgetSeconds = 5;
constexpr std::uint64_t kCancelSeconds = 5;
// Enough of a page's error text to say what went wrong, not a page of it.
constexpr std::size_t kReasonChars = 200;

void render_bar(App& app)
{
    auto const& links = app.state_of<Tools>().links;
    if (links.render_bar)
        links.render_bar(app);
}

std::expected<Json, std::string> run_script(App& app, std::string const& view, std::int64_t context, RecorderScript script,
    bool user_gesture, std::uint64_t limit_seconds)
{
    return cdp::evaluate_script(app, view, context, recorder_script(script), user_gesture, limit_seconds);
}

// The main window first, then the page, so the page is the one the browser sees in front.
void focus_page(App& app, std::string const& view)
{
    (void)app.post_and_wait<bool>([&app, view] {  // focus is a courtesy; the recording starts either way
        if (app.window_by_label(shared::kMainWindow))
            app.focus_window(shared::kMainWindow);
        if (app.view_by_label(view))
            app.focus_view(view);
        return true;
    }, platform::Millis(5'000));
}

// The recorder's own page: a built-in page in a hidden window of its own, the size of the
// recorded tab's page, made for one recording and closed after it. Built-in pages are served only
// on the program's own origin and never inside another page's frame, so no web site reaches it.
std::expected<void, std::string> open_recorder_page(App& app, std::string const& tab)
{
    auto opened = app.post_and_wait<std::expected<void, std::string>>([&app, tab]() -> std::expected<void, std::string> {
        if (app.window_by_label(kRecorderView))
            app.close_window(kRecorderView);  // a leftover of a recording that ended without its stop
        auto const page = app.view_by_label(tab);
        if (!page)
            return std::unexpected(std::string("the page to record is gone"));
        int const width = std::max(page->bounds.width, 1), height = std::max(page->bounds.height, 1);
        if (auto made = app.create_window({ .label = kRecorderView, .title = "Recorder", .width = width, .height = height,
                .decorations = false, .visible = false, .skip_taskbar = true });
            !made)
            return made;
        auto built = app.build_child_view(kRecorderView, { .label = kRecorderView, .url = kRecorderPage, .bounds = { 0, 0, width, height }, .visible = false });
        if (!built)
            app.close_window(kRecorderView);
        return built;
    }, platform::Millis(5'000));
    if (!opened)
        return std::unexpected(std::string("the recorder's page could not be opened"));
    return *opened;
}

void close_recorder_page(App& app)
{
    (void)app.post_and_wait<bool>([&app] {  // nothing to do when the loop has ended
        app.close_window(kRecorderView);
        return true;
    }, platform::Millis(5'000));
}

// The recorder's world once its page has loaded: a world made in the page before that would go
// with the blank document it was made in. The page is new for each recording, so a browser short
// of time can be slow to make its world: a slow or failed attempt is one more "not loaded yet"
// until the page's own time is up, not the end of the start.
std::expected<std::int64_t, std::string> recorder_world(App& app)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPageSeconds);
    std::string last_failure = "the recorder's page did not load";
    for (;;) {
        auto world = cdp::isolated_world(app, kRecorderView, kRecorderWorld);
        if (world) {
            auto ready = cdp::evaluate_script(app, kRecorderView, *world, kRecorderReadyExpression, false, kStateSeconds);
            if (ready && *ready == true)
                return world;
        } else {
            last_failure = world.error();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(last_failure);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The microphone belongs to the recorder's page for as long as a recording runs: granted to the
// built-in pages' origin only, never to the recorded site's, and set back when the recording ends
// (which ends the microphone's track, so only then). The browser keeps permissions per origin.
std::expected<Json, cdp::DevtoolsError> set_recorder_microphone(App& app, bool granted)
{
    return cdp::devtools_call(app, kRecorderView, cdp::kBrowserSetPermission,
        { { "permission", { { "name", *shared::devtools_permission_name(shared::PermissionKind::Microphone) } } }, { "setting", granted ? "granted" : "prompt" },
            { "origin", shared::internal_origin() } },
        cdp::kCallSeconds);
}

// The end of a recording's page, whatever became of the recording.
void release_recorder(App& app)
{
    (void)set_recorder_microphone(app, false);  // the page and its grant go either way
    close_recorder_page(app);
}

// The tab's picture for the recorder: the browser's screencast of the tab, which only the
// program's own DevTools connection can start, frame by frame into the recorder's page. The
// next frame is acknowledged only once that page has drawn this one, so frames never pile up.
std::expected<std::uint64_t, std::string> start_screencast(App& app, std::string const& view, std::int64_t context)
{
    auto const id = app.subscribe_devtools_event(view, cdp::kPageScreencastFrame, [&app, view, context](Json const& params) {
        auto const data = params.find("data");
        if (data == params.end() || !data->is_string())
            return;
        Json ack = { { "sessionId", params.value("sessionId", 0) } };
        Json draw = { { "expression", "globalThis.__qmFrame && globalThis.__qmFrame(" + data->dump() + ")" }, { "contextId", context },
            { "awaitPromise", true }, { "silent", true } };
        app.send_devtools(kRecorderView, cdp::kRuntimeEvaluate, std::move(draw), [&app, view, ack = std::move(ack)](auto) {
            app.send_devtools(view, cdp::kPageScreencastFrameAck, ack, [](auto) { });
        });
    });
    auto started = cdp::devtools_call(app, view, cdp::kPageStartScreencast, { { "format", "jpeg" }, { "quality", 80 } }, cdp::kCallSeconds);
    if (!started) {
        app.unsubscribe_devtools_event(id);
        return std::unexpected(std::move(started.error().text));
    }
    return id;
}

void stop_screencast(App& app, std::string const& view, std::uint64_t id)
{
    if (id == 0)
        return;
    app.unsubscribe_devtools_event(id);
    (void)cdp::devtools_call(app, view, cdp::kPageStopScreencast, Json::object(), cdp::kCallSeconds);  // its frames are no longer heard
}

// What a start has set going so far, so that a failed start undoes exactly that.
struct Started {
    std::string view;
    std::uint64_t id { 0 };
    std::int64_t context { 0 };
    std::uint64_t screencast { 0 };
    bool page { false };
    bool voice { false };
};
// Why a start failed: the error text, or none for a failure without a reason of its own.
using StartFailure = std::optional<std::string>;

std::expected<void, StartFailure> begin(App& app, Started& started)
{
    auto view = tool_page(app);
    if (!view)
        return std::unexpected(StartFailure(view.error()));
    started.view = *view;
    focus_page(app, *view);
    auto const& links = app.state_of<Tools>().links;
    std::string title = links.active_title ? links.active_title(app) : std::string();
    {
        auto tools = lock_tools(app);
        started.id = ++tools->last_recording_id;
        tools->recording = ActiveRecording { .tab = *view, .title = std::move(title), .context = 0, .started = now_millis(app.clock()), .id = started.id };
    }
    started.page = true;
    if (auto opened = open_recorder_page(app, *view); !opened)
        return std::unexpected(StartFailure(opened.error()));
    auto context = recorder_world(app);
    if (!context)
        return std::unexpected(StartFailure(context.error()));
    started.context = *context;

    // The tab's picture and sound through the browser's tab capture into the recorder's page;
    // where the engine cannot, the picture alone from its screencast.
    auto tab = app.tab_capture_id(*view, kRecorderView, platform::Millis(cdp::kCallSeconds * 1000));
    std::expected<Json, std::string> shared;
    if (tab) {
        auto const page = app.view_by_label(*view);
        auto const bounds = page ? page->bounds : platform::Rect {};
        shared = cdp::evaluate_script(app, kRecorderView, *context, tab_share_script(*tab, bounds.width, bounds.height), true, kShareSeconds);
    } else {
        log("recording the tab's picture without its sound: " + tab.error());
        shared = run_script(app, kRecorderView, *context, RecorderScript::Share, true, kShareSeconds);
    }
    if (!shared)
        return std::unexpected(StartFailure(shared.error()));
    if (*shared != "shared")
        return std::unexpected(StartFailure());
    if (!tab) {
        auto screencast = start_screencast(app, *view, *context);
        if (!screencast)
            return std::unexpected(StartFailure(screencast.error()));
        started.screencast = *screencast;
    }

    if (auto granted = set_recorder_microphone(app, true); !granted)
        log("the recorder's page was not given the microphone: " + granted.error().text);  // it records without the voice
    auto answer = run_script(app, kRecorderView, *context, RecorderScript::Start, true, kStartSeconds);
    if (!answer)
        return std::unexpected(StartFailure(answer.error()));
    switch (read_start_answer(*answer)) {
    case StartAnswer::Voice: started.voice = true; break;
    case StartAnswer::NoVoice: started.voice = false; break;
    case StartAnswer::Unexpected: return std::unexpected(StartFailure());
    }
    return {};
}

// A start that failed leaves nothing behind: no picture sent, no recorder, no page, no grant.
void undo_start(App& app, Started const& started)
{
    stop_screencast(app, started.view, started.screencast);
    if (started.page)
        release_recorder(app);
}

// Clears `recording_busy` when the stop ends, however it ends.
class BusyUntilDone {
public:
    explicit BusyUntilDone(App& app) : m_app(app) { }
    ~BusyUntilDone()
    {
        auto tools = lock_tools(m_app);
        tools->recording_busy = false;
    }
    BusyUntilDone(BusyUntilDone const&) = delete;
    BusyUntilDone& operator=(BusyUntilDone const&) = delete;

private:
    App& m_app;
};

// The finished file streamed by the browser straight out of the page's Blob, in large pieces
// decoded as they come, so the page never turns it into text; kept up to the recording limit.
std::expected<std::string, std::string> pull(App& app, std::string const& view, std::int64_t context, std::uint64_t size)
{
    auto const kept = std::min(size, kMaxRecordingBytes);
    auto blob = cdp::evaluate_object(app, view, context, kFinishedFileExpression, kChunkSeconds);
    if (!blob)
        return std::unexpected(std::string(kRecordingLostText));
    std::string file;
    file.reserve(kept);
    auto read = cdp::read_blob(app, view, *blob, kPullPieceBytes, [&file, kept](std::string_view bytes) {
        file.append(bytes.substr(0, kept - std::min<std::uint64_t>(kept, file.size())));
        return file.size() < kept;
    }, kChunkSeconds);
    cdp::release_object(app, view, *blob);
    if (!read)
        return std::unexpected(std::string(kRecordingLostText));
    return file;
}

// The recorder's file out of its page, which is then done with it.
std::expected<PulledRecording, std::string> stop_and_pull_file(App& app, std::int64_t context)
{
    auto answer = run_script(app, kRecorderView, context, RecorderScript::Stop, false, kStopSeconds);
    if (!answer)
        return std::unexpected(std::string(kRecordingLostText));
    auto const size = read_file_size(*answer);
    std::expected<std::string, std::string> file = std::string();
    if (size && *size > 0)
        file = pull(app, kRecorderView, context, *size);
    if (!file)
        return std::unexpected(file.error());
    (void)run_script(app, kRecorderView, context, RecorderScript::Forget, false, kForgetSeconds);  // the file is in hand already
    if (file->empty())
        return std::unexpected(std::string(kRecordingEmptyText));
    return PulledRecording { .bytes = std::move(*file), .cut = *size > kMaxRecordingBytes };
}

std::expected<void, std::string> stop_and_save(App& app, ActiveRecording const& recording, bool limit)
{
    if (!app.view_by_label(recording.tab)) {
        app.unsubscribe_devtools_event(recording.screencast);
        release_recorder(app);
        return std::unexpected(std::string(kRecordingLostText));
    }
    if (limit)
        show_notice(app, kRecordingLimitText);
    auto file = stop_and_pull(app, recording);
    if (!file)
        return std::unexpected(file.error());
    show_notice(app, file->cut ? kRecordingCutText : kSavingRecordingText);
    auto name = capture_file_name(app.clock(), recording.title, "webm", "recording");
    return send_capture_to_portal(app, std::move(file->bytes), "video/webm", std::move(name), "video");
}

// `only`: stop the recording only when it is this one (a watchdog's own).
std::expected<void, std::string> finish(App& app, bool limit, std::optional<std::uint64_t> only)
{
    std::optional<ActiveRecording> recording;
    {
        auto tools = lock_tools(app);
        if (tools->recording_busy)
            return {};
        if (only && (!tools->recording || tools->recording->id != *only))
            return {};
        tools->recording_busy = true;
        recording = std::exchange(tools->recording, std::nullopt);
    }
    BusyUntilDone busy(app);
    render_bar(app);
    if (!recording)
        return {};
    return stop_and_save(app, *recording, limit);
}

}  // namespace

std::optional<std::string> start_failure_notice(std::optional<std::string> const& reason)
{
    if (!reason)
        return std::string(kDidNotStartText);
    // The browser gives up on a tab's picture that did not come in time with an AbortError too,
    // but nobody said no: the person pressed Record and must hear why nothing happened.
    bool const timed_out = reason->find(kCaptureStartTimedOut) != std::string::npos;
    for (char const* declined : { "NotAllowed", "Permission denied", "AbortError" })
        if (!timed_out && reason->find(declined) != std::string::npos)
            return std::nullopt;
    return std::string(kDidNotStartText) + " " + shared::clip_text(*reason, kReasonChars);
}

StartAnswer read_start_answer(Json const& answer)
{
    if (answer == "ok")
        return StartAnswer::Voice;
    if (answer == "ok-no-voice")
        return StartAnswer::NoVoice;
    return StartAnswer::Unexpected;
}

std::optional<std::uint64_t> read_file_size(Json const& answer)
{
    if (!answer.is_number())
        return std::nullopt;
    double const size = answer.get<double>();
    if (!(size > 0))
        return std::nullopt;
    // 2^64 and beyond do not convert; far past any recording kept anyway.
    if (size >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(size);
}

std::vector<Slice> recording_slices(std::uint64_t size)
{
    auto const kept = std::min(size, kMaxRecordingBytes);
    std::vector<Slice> slices;
    for (std::uint64_t start = 0; start < kept; start += kSliceBytes)
        slices.push_back({ start, start + kSliceBytes });
    return slices;
}

void start_recording(App& app)
{
    bool under_way = false;
    {
        auto tools = lock_tools(app);
        under_way = tools->recording || tools->recording_busy;
        if (!under_way)
            tools->recording_busy = true;
    }
    // The notice renders the title bar, which reads this record: it is said after the lock goes.
    if (under_way) {
        show_notice(app, kAlreadyRecordingText);
        return;
    }
    Started started;
    if (auto begun = begin(app, started); !begun) {
        undo_start(app, started);
        {
            auto tools = lock_tools(app);
            tools->recording_busy = false;
            tools->recording.reset();
        }
        render_bar(app);
        if (auto text = start_failure_notice(begun.error()))
            show_notice(app, std::move(*text));
        else  // the person's own "no" needs no notice, but a refusal they did not give must be findable
            log("a recording did not start, taken as declined: " + shared::clip_text(*begun.error(), kReasonChars));
        return;
    }
    bool kept = false;
    {
        auto tools = lock_tools(app);
        kept = tools->recording && tools->recording->id == started.id;
        if (kept) {
            tools->recording->context = started.context;
            tools->recording->screencast = started.screencast;
            tools->recording->started = now_millis(app.clock());
        }
        tools->recording_busy = false;
    }
    if (!kept)
        undo_start(app, started);
    render_bar(app);
    if (!started.voice)
        show_notice(app, kNoVoiceText);
    watch_recording(app, { .id = started.id, .started = app.clock().now() });
}

std::expected<PulledRecording, std::string> stop_and_pull(App& app, ActiveRecording const& recording)
{
    stop_screencast(app, recording.tab, recording.screencast);
    auto file = stop_and_pull_file(app, recording.context);
    release_recorder(app);
    return file;
}

std::expected<void, std::string> finish_recording(App& app, bool limit) { return finish(app, limit, std::nullopt); }

bool recording_runs(App& app)
{
    auto tools = lock_tools(app);
    return tools->recording && !tools->recording_busy;
}

std::expected<std::string, std::string> save_recording_on_quit(App& app, std::chrono::steady_clock::time_point deadline)
{
    std::optional<ActiveRecording> recording;
    std::uint64_t reports = 0;
    {
        auto tools = lock_tools(app);
        if (!tools->recording || tools->recording_busy)
            return std::unexpected(std::string("its start or stop was under way"));
        tools->recording_busy = true;
        recording = std::exchange(tools->recording, std::nullopt);
        reports = tools->recording_reports;
    }
    {
        BusyUntilDone busy(app);
        render_bar(app);
        if (auto handed = stop_and_save(app, *recording, false); !handed)
            return std::unexpected(handed.error());
    }
    auto tools = lock_tools(app);
    if (!tools.wait_for_report(deadline, [&] { return tools->recording_reports != reports; }))
        return std::unexpected("the portal had not saved it within " + std::to_string(kQuitSaveLimit.count()) + " s");
    auto const& report = tools->last_recording_report;
    if (!report.saved)
        return std::unexpected(report.notice);
    return report.notice;
}

WatchStep watch_recording_pass(App& app, RecordingWatch const& watch)
{
    std::string tab;
    std::int64_t context = 0;
    {
        auto tools = lock_tools(app);
        if (!tools->recording || tools->recording->id != watch.id)
            return WatchStep::Ended;
        tab = tools->recording->tab;
        context = tools->recording->context;
    }
    bool const over = app.clock().now() - watch.started >= std::chrono::seconds(kRecordingLimitSeconds);
    bool stop = over || !app.view_by_label(tab);
    if (!stop) {
        auto state = run_script(app, kRecorderView, context, RecorderScript::State, false, kStateSeconds);
        // The microphone went away mid-recording: the person hears of it once, as at a start
        // without it, and the recording goes on with the page's sound.
        if (state && *state == kVoiceLostState) {
            show_notice(app, kNoVoiceText);
            return WatchStep::Again;
        }
        stop = !state || *state != "recording";
    }
    if (!stop)
        return WatchStep::Again;
    if (auto done = finish(app, over, watch.id); !done)
        show_notice(app, done.error());
    return WatchStep::Stopped;
}

void watch_recording(App& app, RecordingWatch watch)
{
    // Timers and background jobs belong to the App: neither outlives it.
    app.loop().post_after(kWatchPeriod, [&app, watch] {
        app.spawn_background("recording watch", [&app, watch] {
            if (watch_recording_pass(app, watch) == WatchStep::Again)
                watch_recording(app, watch);
        });
    });
}

}  // namespace quillmont::tools
