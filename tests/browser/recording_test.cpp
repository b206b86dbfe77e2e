// The page recording on real headless Chromium: the recorder runs in a hidden page of the
// program's own, the fake microphone gives the voice, the host pulls a WebM file out of it, which
// Stop hands to the fixture portal; the saved file is decoded with ffmpeg and holds the voice to
// its end; and a web site gets nothing: neither its own tab, nor the microphone, nor a change of
// its permission. The whole program, quit while it records, saves the recording to the portal
// first.
#include "build_settings.h"
#include "cdp/devtools.h"
#include "cdp/methods.h"
#include "main/run_app.h"
#include "platform/crypto/base64.h"
#include "platform/desktop/tray.h"
#include "platform/files/known_folders.h"
#include "platform/log.h"
#include "platform/process/process.h"
#include "shared/address_rules.h"
#include "shared/identity.h"
#include "shared/portal_init_script.h"
#include "shared/web_view_policies.h"
#include "support/browser_app.h"
#include "support/program_process.h"
#include "support/tool_page.h"
#include "tests/unit/support/scratch.h"
#include "tools/handover.h"
#include "tools/recording.h"
#include "tools/screenshots.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quillmont::testing {
namespace {

using platform::App;

// The fake microphone's voice: tones hopping between four pitches every 200 ms, each sounded for
// 150 ms. A steady tone would not do: the echo cancellation and noise suppression the recorder
// asks for pull one down by about 20 dB within seconds.
constexpr int kVoiceRate = 48'000;
constexpr double kVoicePitches[] = { 700, 950, 1250, 1600 };
constexpr double kPageTone = 440;

std::string voice_wav()
{
    auto const path = std::filesystem::temp_directory_path() / ("qm-voice-" + std::to_string(::getpid()) + ".wav");
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kVoiceRate) * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto const at = i % (kVoiceRate / 5);
        if (at >= static_cast<std::size_t>(kVoiceRate) * 3 / 20)
            continue;
        double const pitch = kVoicePitches[(i / (kVoiceRate / 5)) % std::size(kVoicePitches)];
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * pitch * static_cast<double>(i) / kVoiceRate));
    }
    auto put = [](std::ofstream& out, std::uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.put(static_cast<char>((value >> (8 * b)) & 0xff));
    };
    std::ofstream out(path, std::ios::binary);
    auto const data = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put(out, 36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, 1, 2);
    put(out, kVoiceRate, 4);
    put(out, kVoiceRate * 2, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out.write("data", 4);
    put(out, data, 4);
    out.write(reinterpret_cast<char const*>(samples.data()), static_cast<std::streamsize>(data));
    return path.string();
}

// The fake microphone of the tests, speaking the voice above (and never the fake prompt, which
// would grant every page everything).
std::vector<std::string> fake_microphone_args()
{
    static std::string const voice = voice_wav();
    return { "--use-fake-device-for-media-stream", "--use-file-for-fake-audio-capture=" + voice };
}

// The browser as the program starts it, with the fake microphone.
std::vector<std::string> recording_args()
{
    auto args = shared::web_view_browser_arg_list();
    args.push_back(shared::kRefuseTabCaptureArg);
    for (auto& arg : fake_microphone_args())
        args.push_back(std::move(arg));
    return args;
}

// A saved recording as ffmpeg reads it.
struct Decoded {
    // "audio opus", "video vp9 1280x720": sorted, since the file's order is whichever encoder
    // delivered first, which is nothing a person sees.
    std::vector<std::string> streams;
    std::vector<float> sound;          // mono, kSoundRate a second
};
constexpr int kSoundRate = 16'000;

std::expected<Decoded, std::string> decode(std::string const& file)
{
    auto const path = std::filesystem::temp_directory_path() / ("qm-recording-" + std::to_string(::getpid()) + ".webm");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    platform::RunOptions options;
    options.stdout_limit.max_bytes = 64 << 20;
    auto probe = platform::run_process(
        { "ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height", "-of", "json", path.string() }, options);
    auto sound = platform::run_process(
        { "ffmpeg", "-v", "error", "-i", path.string(), "-vn", "-ac", "1", "-ar", std::to_string(kSoundRate), "-f", "f32le", "-" }, options);
    std::filesystem::remove(path);
    if (!probe || !probe->succeeded())
        return std::unexpected("ffprobe failed: " + (probe ? probe->err.text : probe.error()));
    if (!sound || !sound->succeeded())
        return std::unexpected("ffmpeg failed: " + (sound ? sound->err.text : sound.error()));
    Decoded decoded;
    for (auto const& stream : Json::parse(probe->out.text).value("streams", Json::array())) {
        auto line = stream.value("codec_type", "") + " " + stream.value("codec_name", "");
        if (stream.contains("width"))
            line += " " + std::to_string(stream.value("width", 0)) + "x" + std::to_string(stream.value("height", 0));
        decoded.streams.push_back(line);
    }
    std::ranges::sort(decoded.streams);
    decoded.sound.resize(sound->out.text.size() / sizeof(float));
    std::memcpy(decoded.sound.data(), sound->out.text.data(), decoded.sound.size() * sizeof(float));
    return decoded;
}

// The amplitude of `pitch` in samples [from, to), by the Goertzel filter.
double amplitude(std::vector<float> const& sound, std::size_t from, std::size_t to, double pitch)
{
    double const w = 2 * std::numbers::pi * pitch / kSoundRate;
    double const c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < to; ++i) {
        double const s0 = sound[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double const power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(to - from);
}

double decibels(double value) { return 20 * std::log10(std::max(value, 1e-9)); }

// Per window of two seconds, in dB below full scale: the loudest of the voice's pitches in any
// 100 ms of it, and the page's tone over the window as the power of its 100 ms pieces, each
// measured alone. Over two seconds in one, a buffer a busy machine's audio skips or repeats
// (which nobody hears) shifts the tone's phase and cancels it against itself.
struct Window {
    double voice { -180 };
    double tone { -180 };
};
std::vector<Window> sound_windows(std::vector<float> const& sound)
{
    std::vector<Window> windows;
    std::size_t const window = 2 * kSoundRate, piece = kSoundRate / 10;
    for (std::size_t start = 0; start + window <= sound.size(); start += window) {
        Window seen;
        double tone_power = 0;
        std::size_t pieces = 0;
        for (std::size_t at = start; at + piece <= start + window; at += piece, ++pieces) {
            for (double pitch : kVoicePitches)
                seen.voice = std::max(seen.voice, decibels(amplitude(sound, at, at + piece, pitch)));
            tone_power += std::pow(amplitude(sound, at, at + piece, kPageTone), 2);
        }
        seen.tone = decibels(std::sqrt(tone_power / static_cast<double>(pieces)));
        windows.push_back(seen);
    }
    return windows;
}

std::string describe(std::vector<Window> const& windows)
{
    std::string text;
    for (auto const& window : windows)
        text += "[voice " + std::to_string(static_cast<int>(window.voice)) + " dB, tone " + std::to_string(static_cast<int>(window.tone)) + " dB] ";
    return text;
}

class RecordingInBrowser : public ::testing::Test {
protected:
    // The page `page` of the fixture site stands for the active tab.
    void start(std::string const& page = "index.html", platform::Rect bounds = { 0, 0, 800, 600 })
    {
        m_browser = std::make_unique<BrowserApp>(recording_args());
        manage_tool_page(app(), "Fixture site");
        // The portal takes the file through the hand-over's commands, run as the program runs them.
        serve_as_tasks(*m_browser, { { "capture_take", tools::capture_take_command }, { "capture_result", tools::capture_result_command } });
        ASSERT_TRUE(m_browser->start().has_value());
        ASSERT_TRUE(m_browser->open_view("page", site_url(page), bounds).has_value());
        ASSERT_TRUE(m_browser->wait_loaded("page", page));
    }

    App& app() { return m_browser->app(); }

    void run_tool(std::string const& tool)
    {
        std::async(std::launch::async, [&] { tools::run(app(), tool, ""); }).get();
    }

    std::vector<std::string> notices() { return tool_notices(app()); }

    // The recorder has handed out its first chunk: its encoder is running. On a busy machine that
    // takes some seconds, and a recorder stopped before it has anything to give.
    bool wait_for_recorded_data()
    {
        return wait_until([&] {
            auto world = cdp::isolated_world(app(), tools::kRecorderView, tools::kRecorderWorld);
            if (!world)
                return false;
            auto chunks = cdp::evaluate_script(app(), tools::kRecorderView, *world, "globalThis.__qmRec ? globalThis.__qmRec.chunks.length : 0", false, 5);
            return chunks && chunks->is_number() && chunks->get<double>() > 0;
        });
    }

    // Takes the running recording out of the tools, as Stop does, and pulls its file.
    std::expected<tools::PulledRecording, std::string> stop_and_pull_now()
    {
        std::optional<tools::ActiveRecording> recording;
        {
            auto tools = tools::lock_tools(app());
            recording = std::exchange(tools->recording, std::nullopt);
        }
        if (!recording)
            return std::unexpected(std::string("no recording"));
        return std::async(std::launch::async, [&] { return tools::stop_and_pull(app(), *recording); }).get();
    }

    std::unique_ptr<BrowserApp> m_browser;
};

TEST_F(RecordingInBrowser, RecordsAPageWithTheFakeMicrophoneAndPullsAWebmFile)
{
    QM_REQUIRE_CHROMIUM();
    start();
    run_tool("record");
    // With a voice: no notice at all.
    EXPECT_EQ(notices(), std::vector<std::string> {});
    auto recording = tools::lock_tools(app())->recording;
    ASSERT_TRUE(recording.has_value());
    EXPECT_EQ(recording->tab, "page");
    EXPECT_EQ(recording->title, "Fixture site");
    EXPECT_NE(recording->context, 0);

    // The microphone is the recorder's own page's: the page itself is refused.
    auto own = m_browser->evaluate("page",
        "navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name)");
    ASSERT_TRUE(own.has_value()) << own.error();
    EXPECT_EQ(*own, "NotAllowedError");
    // The page sees nothing of the recorder.
    EXPECT_EQ(m_browser->evaluate("page", "typeof globalThis.__qmRec + typeof globalThis.__qmShare"), "undefinedundefined");
    auto world = cdp::isolated_world(app(), "page", tools::kRecorderWorld);
    ASSERT_TRUE(world.has_value()) << world.error();
    EXPECT_EQ(cdp::evaluate_script(app(), "page", *world, "typeof globalThis.__qmRec + typeof globalThis.__qmShare", false, 5),
        "undefinedundefined");

    // The recorder hands out a chunk each second once its encoder runs.
    ASSERT_TRUE(wait_for_recorded_data());
    auto pulled = stop_and_pull_now();
    ASSERT_TRUE(pulled.has_value()) << pulled.error();
    EXPECT_FALSE(pulled->cut);
    ASSERT_GT(pulled->bytes.size(), 1'000u);
    // An EBML header: every WebM file starts so.
    EXPECT_EQ(pulled->bytes.substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4));

    // The page forgot the recorder, so a new recording may start there.
    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> {});
    EXPECT_TRUE(tools::lock_tools(app())->recording.has_value());
}

// Stop in the title bar: the recording is pulled and handed to the fixture portal's tab, which
// takes it through `capture_take` and reports through `capture_result`.
TEST_F(RecordingInBrowser, StopHandsTheRecordingToThePortal)
{
    QM_REQUIRE_CHROMIUM();
    start();
    auto const script = shared::portal_init_script("9.8.7", shared::portal_origin(), internal_url("index.html"));
    ASSERT_TRUE(m_browser->open_view("tab-1", std::string("https://") + build::kPortalHost + "/crm/", { 0, 0, 800, 600 }, "main", { script })
                    .has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/crm/"));
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "!!window.__QM_DESKTOP__ && !!window.portal"));

    run_tool("record");
    ASSERT_TRUE(tools::lock_tools(app())->recording.has_value());
    ASSERT_TRUE(wait_for_recorded_data());
    run_tool("stop");
    EXPECT_FALSE(tools::lock_tools(app())->recording.has_value());

    std::vector<std::string> const said { tools::kSavingRecordingText, "Recording saved to Files. The link is copied, ready to paste." };
    ASSERT_TRUE(wait_until([&] { return notices() == said; })) << ::testing::PrintToString(notices());
    auto const log = m_browser->evaluate("tab-1",
        "(() => { const find = (k) => portal.log.find(e => e.kind === k); return [find('save-capture').detail, find('capture-stored').detail]; })()");
    ASSERT_TRUE(log.has_value()) << log.error();
    auto const& announced = (*log)[0];
    auto const& stored = (*log)[1];
    EXPECT_EQ(announced["kind"], "video");
    EXPECT_EQ(announced["mime"], "video/webm");
    EXPECT_TRUE(announced["name"].get<std::string>().starts_with("Quillmont recording Fixture site 20")) << announced.dump();
    EXPECT_TRUE(announced["name"].get<std::string>().ends_with(".webm")) << announced.dump();
    EXPECT_EQ(stored["id"], announced["id"]);
    EXPECT_GT(stored["size"].get<std::size_t>(), 1000u);
    EXPECT_EQ(stored["size"], announced["size"]);
    EXPECT_EQ(stored["head"], "1a45dfa3");
}

// Only the recording tool captures a tab: a web site's own request for its tab is refused by the
// browser as the program starts it, when the page asks on its own and after a real click on the
// page, and the tool still records that page.
TEST_F(RecordingInBrowser, AWebSiteCannotCaptureItsOwnTabWhileTheToolRecordsIt)
{
    QM_REQUIRE_CHROMIUM();
    start();
    // The page's own script, in its own world; a request that never settles counts as granted
    // nothing, but is named so that a hang is told from a refusal.
    auto const planted = m_browser->evaluate("page", R"JS((() => {
        window.__ask = () => Promise.race([
            navigator.mediaDevices.getDisplayMedia({ video: true, preferCurrentTab: true })
                .then((stream) => { stream.getTracks().forEach((track) => track.stop()); return "granted"; }, (error) => error.name),
            new Promise((resolve) => setTimeout(() => resolve("still waiting"), 5000)),
        ]);
        const button = document.createElement("button");
        button.style.cssText = "position: fixed; left: 0; top: 0; width: 200px; height: 200px; z-index: 2147483647";
        button.addEventListener("click", () => { window.__clicked = window.__ask(); });
        document.body.append(button);
        return true;
    })())JS");
    ASSERT_TRUE(planted.has_value()) << planted.error();

    struct Case {
        char const* name;
        bool click;
    };
    for (auto const& c : { Case { "on its own", false }, Case { "after a click", true } }) {
        SCOPED_TRACE(c.name);
        std::expected<Json, std::string> answer;
        if (c.click) {
            ASSERT_TRUE(m_browser->click("page", 100, 100).has_value());
            ASSERT_TRUE(m_browser->wait_for_script("page", "!!window.__clicked"));
            answer = m_browser->evaluate("page", "window.__clicked");
        } else {
            answer = m_browser->evaluate("page", "window.__ask()");
        }
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, "NotAllowedError");
    }

    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> {});
    ASSERT_TRUE(tools::lock_tools(app())->recording.has_value());
    ASSERT_TRUE(wait_for_recorded_data());
    auto pulled = stop_and_pull_now();
    ASSERT_TRUE(pulled.has_value()) << pulled.error();
    EXPECT_EQ(pulled->bytes.substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4));
}

// A recording of a site that plays a tone and tries all the while to get at the microphone and at
// its own tab: the site gets nothing and sees no change of its microphone permission, and the
// saved file holds the site's picture, its tone and the person's voice from the start to the end.
TEST_F(RecordingInBrowser, TheVoiceIsRecordedToTheEndAndTheSiteGetsNothing)
{
    QM_REQUIRE_CHROMIUM();
    start("recorded.html", { 0, 0, 1280, 720 });
    ASSERT_TRUE(m_browser->click("page", 100, 100).has_value());
    ASSERT_TRUE(m_browser->wait_for_script("page", "seen.playing && seen.states.length > 0"));

    run_tool("record");
    EXPECT_EQ(notices(), std::vector<std::string> {});
    ASSERT_TRUE(tools::lock_tools(app())->recording.has_value());
    // A person's click during the recording lets the site ask for its tab with a gesture too.
    ASSERT_TRUE(m_browser->click("page", 100, 100).has_value());
    // Ten seconds of recording, as a person would let it run, from the encoder's first chunk: on a
    // busy machine the chunks lag behind, and the stop waits for the rest.
    ASSERT_TRUE(wait_for_recorded_data());
    std::this_thread::sleep_for(10s);
    auto pulled = stop_and_pull_now();
    ASSERT_TRUE(pulled.has_value()) << pulled.error();
    EXPECT_EQ(notices(), std::vector<std::string> {});

    auto const seen = m_browser->evaluate("page", "seen");
    ASSERT_TRUE(seen.has_value()) << seen.error();
    SCOPED_TRACE(seen->dump());
    for (auto const* list : { "microphone", "display" }) {
        ASSERT_FALSE((*seen)[list].empty()) << list;
        for (auto const& answer : (*seen)[list])
            EXPECT_NE(answer, "granted") << list;
    }
    for (auto const& state : (*seen)["states"])
        EXPECT_NE(state, "granted");

    auto decoded = decode(pulled->bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->streams, (std::vector<std::string> { "audio opus", "video vp9 1280x720" }));
    auto const windows = sound_windows(decoded->sound);
    std::fprintf(stderr, "the recording's sound, per two seconds: %s\n", describe(windows).c_str());
    ASSERT_GE(windows.size(), 4u);
    for (auto const& window : windows) {
        EXPECT_GT(window.voice, -40);
        // The page's own sound, which the site played at -9 dB (mixed with the voice, which the
        // browser's gain control brings up to full scale, it reads between -6 and -23 dB).
        EXPECT_GT(window.tone, -30);
    }
}

// The value of `expression` in the main world of a view's page, a promise awaited.
std::expected<Json, std::string> page_value(App& app, std::string const& view, std::string const& expression)
{
    auto answer = cdp::devtools_call(app, view, cdp::kRuntimeEvaluate,
        { { "expression", expression }, { "returnByValue", true }, { "awaitPromise", true } }, 30);
    if (!answer)
        return std::unexpected(answer.error().text);
    return cdp::evaluation_value(*answer);
}

// The whole program, as it starts, with its first tab on the fixture portal: a recording of that
// tab is running when the tray's "Quit Quillmont" is chosen. The program ends only once the
// portal has the recording: a WebM file of picture and voice, announced as Stop announces it.
TEST(RecordingAtQuit, QuittingSavesTheRunningRecordingToThePortalFirst)
{
    QM_REQUIRE_CHROMIUM();
    test::ScratchDir dir;
    ::setenv("QM_HOME", (dir / "home").c_str(), 1);
    auto const log_path = platform::app_data_dir(shared::kIdentifier) / "quillmont.log";
    std::optional<Json> portal_log;
    std::string file;
    {
        platform::LogFile log_file(log_path);
        StartOptions options;
        options.args = { "quillmont" };
        options.desktop_integration = false;
        options.engine_options.served_folders[std::string("https://") + build::kPortalHost] = std::string(QM_FIXTURES) + "/portal";
        options.engine_options.browser_args = fake_microphone_args();
        auto program = build_app(std::move(options));
        ASSERT_TRUE(program->start());
        App& app = *program;

        std::string failed;
        std::chrono::steady_clock::time_point quit_at;
        std::thread person([&] {
            auto const ready = wait_until([&] {
                auto up = page_value(app, "tab-1", "!!window.portal && !!window.__QM_DESKTOP__ && location.pathname === '/'");
                return up && *up == true;
            }, kStartDeadline);
            if (!ready) {
                failed = "the portal never showed in the first tab";
            } else {
                tools::run(app, "record", "");
                auto const recorded = wait_until([&] {
                    auto world = cdp::isolated_world(app, tools::kRecorderView, tools::kRecorderWorld);
                    auto chunks = world ? cdp::evaluate_script(app, tools::kRecorderView, *world, "globalThis.__qmRec ? globalThis.__qmRec.chunks.length : 0", false, 5)
                                        : std::expected<Json, std::string>(std::unexpected(world.error()));
                    return chunks && chunks->is_number() && chunks->get<double>() > 0;
                });
                if (!recorded)
                    failed = "the recording never recorded anything";
            }
            quit_at = std::chrono::steady_clock::now();
            if (auto quit = platform::tray_menu_click(app, "main", "quit"); !quit) {
                failed += " the quit was refused: " + quit.error();
                app.exit(0);
            }
        });
        EXPECT_EQ(program->run(), 0);
        person.join();
        ASSERT_EQ(failed, "") << test::read_bytes(log_path);
        std::fprintf(stderr, "the quit took %lld ms\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit_at).count()));

        // The loop has ended; the browser runs until the App goes, so the portal's page can still
        // be read (from a thread of its own: this one was the loop's).
        auto read = std::async(std::launch::async, [&] { return page_value(app, "tab-1", "portal.log"); }).get();
        ASSERT_TRUE(read.has_value()) << read.error();
        portal_log = *read;
        auto bytes = std::async(std::launch::async, [&] {
            return page_value(app, "tab-1", R"JS((() => {
                const stored = Object.values(portal.files);
                if (stored.length !== 1) return stored.length;
                let text = "";
                for (let at = 0; at < stored[0].length; at += 32768)
                    text += String.fromCharCode.apply(null, stored[0].subarray(at, at + 32768));
                return btoa(text);
            })())JS");
        }).get();
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        ASSERT_TRUE(bytes->is_string()) << "files stored by the portal: " << bytes->dump() << "\n" << portal_log->dump() << "\n"
                                        << test::read_bytes(log_path);
        auto decoded = platform::base64_decode(bytes->get<std::string>());
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        file = std::move(*decoded);
    }

    auto const find = [&](char const* kind) {
        for (auto const& entry : *portal_log)
            if (entry["kind"] == kind)
                return entry["detail"];
        return Json();
    };
    auto const announced = find("save-capture");
    auto const stored = find("capture-stored");
    ASSERT_TRUE(announced.is_object()) << portal_log->dump();
    EXPECT_EQ(announced["kind"], "video");
    EXPECT_EQ(announced["mime"], "video/webm");
    EXPECT_TRUE(announced["name"].get<std::string>().starts_with("Quillmont recording ")) << announced.dump();
    EXPECT_TRUE(announced["name"].get<std::string>().ends_with(".webm")) << announced.dump();
    ASSERT_TRUE(stored.is_object()) << portal_log->dump();
    EXPECT_EQ(stored["id"], announced["id"]);
    EXPECT_EQ(stored["size"], announced["size"]);
    EXPECT_EQ(file.size(), announced["size"].get<std::size_t>());

    auto played = decode(file);
    ASSERT_TRUE(played.has_value()) << played.error();
    // The container names its two streams in either order.
    auto streams = played->streams;
    std::sort(streams.begin(), streams.end());
    ASSERT_EQ(streams.size(), 2u) << ::testing::PrintToString(streams);
    EXPECT_EQ(streams[0], "audio opus");
    EXPECT_TRUE(streams[1].starts_with("video vp9 ")) << streams[1];
    EXPECT_NE(test::read_bytes(log_path).find("the running recording was saved on the way out: Recording saved to Files."), std::string::npos)
        << test::read_bytes(log_path);
}

}  // namespace
}  // namespace quillmont::testing
