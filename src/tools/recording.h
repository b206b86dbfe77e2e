// Recording the active tab's page with the person's voice, at most five minutes, for the portal's
// Files. The browser records in a hidden page of the program's own (`kRecorderView`), never in the
// recorded site: scripts evaluated in an isolated world of that page take the tab's picture, mix
// in the microphone, which only that page's origin holds and only while a recording runs, and run
// the media recorder; the host watches, stops and pulls the finished WebM file out. The site sees
// no change of its permissions and gets nothing. Only one start or stop works at a time
// (`recording_busy`).
//
// Threads. Everything here waits for the page: call it from a plain thread (the tool runner),
// never the UI thread. The watchdog runs on the App's timers and background jobs, so it never
// outlives the App.
#pragma once

#include "platform/app/app.h"
#include "tools/tools.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::tools {

inline constexpr char kRecorderWorld[] = "quillmont-recorder";
// The recorder's page: a hidden window and its one view, both of this label, made for a recording
// and closed after it.
inline constexpr char kRecorderView[] = "recorder";
inline constexpr char kRecorderPage[] = "recorder.html";
// True once the recorder's page has loaded, evaluated in its world.
inline constexpr char kRecorderReadyExpression[] = "location.pathname === \"/recorder.html\" && document.readyState === \"complete\"";
// The state script's answer, once, when the microphone's track ended while the recorder records.
inline constexpr char kVoiceLostState[] = "recording-without-voice";
inline constexpr std::uint64_t kSliceBytes = 2'097'152;
// A recording is held whole in memory on its way to the portal; past this it is cut.
inline constexpr std::uint64_t kMaxRecordingBytes = 268'435'456;
inline constexpr platform::Millis kWatchPeriod { 2'000 };
inline constexpr std::int64_t kRecordingLimitSeconds = 300;

inline constexpr char kAlreadyRecordingText[] = "A recording is already running. Press Stop in the title bar first.";
inline constexpr char kDidNotStartText[] = "The recording did not start.";
// The browser's own text when the capture it was asked for did not start in time.
inline constexpr char kCaptureStartTimedOut[] = "Timeout starting video source";
inline constexpr char kNoVoiceText[] = "Recording without your voice: the microphone was not available.";
inline constexpr char kRecordingLostText[] = "The recording was lost because its page closed or moved on.";
inline constexpr char kRecordingEmptyText[] = "The recording came out empty.";
inline constexpr char kRecordingLimitText[] = "Recordings stop at 5 minutes. Saving it to Files.";
inline constexpr char kSavingRecordingText[] = "Saving the recording to Files.";
inline constexpr char kRecordingCutText[] = "The recording passed 256 MB: saving its first 256 MB to Files.";

// The recorder's scripts, evaluated in its world, awaited, by value.
enum class RecorderScript { Share, Start, State, Stop, Forget, Cancel };
std::string const& recorder_script(RecorderScript script);
// The share script's other way, taking the tab's picture and its own sound by the stream id the
// engine gave for the recorder's page, at most `width` x `height`. Same answers.
std::string tab_share_script(std::string const& stream_id, int width, int height);
// The bytes [start, end) of the finished file as base64 text; the browser clamps `end`.
std::string chunk_script(std::uint64_t start, std::uint64_t end);
// The stopped recorder's finished file, evaluated by reference: the handle the browser streams
// the file from.
inline constexpr char kFinishedFileExpression[] = "globalThis.__qmRec && globalThis.__qmRec.file";
// Pieces of the file read at a time. Each piece passes as base64 text through several copies on
// its way (the connection's buffer, its parse, the answer's text and parse, the decoding): at
// 4 MiB a pull's memory rose 43 MiB beyond the file, at 2 MiB 20 MiB, for about a quarter less
// speed.
inline constexpr std::size_t kPullPieceBytes = 2 * 1024 * 1024;

// Starts a recording of the active tab's page, or says in the notice why not.
void start_recording(platform::App& app);
// Stops the recorder, pulls the file and hands it to the portal; an error text for the person.
// `limit`: the five minutes ran out (says so first). Returns at once, without an error, while
// another start or stop is under way.
[[nodiscard]] std::expected<void, std::string> finish_recording(platform::App& app, bool limit);

// A quit while a recording runs saves it first, for at most this long: stopped, pulled and
// handed to the portal as Stop does, until the portal says it has it in Files.
inline constexpr std::chrono::seconds kQuitSaveLimit { 20 };

// True while a recording runs that no start or stop is busy with.
bool recording_runs(platform::App& app);
// On the way out: stops the running recording, hands it to the portal as Stop does, then waits
// until `deadline` for the portal's report on it. The report's notice when the portal saved it,
// or why the recording was lost. Blocks on the page and the portal: a plain thread's.
[[nodiscard]] std::expected<std::string, std::string> save_recording_on_quit(platform::App& app,
    std::chrono::steady_clock::time_point deadline);

// The recorder's finished file: at most kMaxRecordingBytes of it, and whether it was longer.
struct PulledRecording {
    std::string bytes;
    bool cut { false };
};
// Stops the recorder of `recording` and pulls its file, streamed by the browser in pieces, then
// lets the page forget it.
// The lost-recording text when a script fails, the empty-recording text for no bytes.
[[nodiscard]] std::expected<PulledRecording, std::string> stop_and_pull(platform::App& app, ActiveRecording const& recording);

// The pure parts, for tests.
//
// The notice of a start that failed: none when the person declined or cancelled the share
// prompt (never for the browser's time-out on the capture's start); `reason` none is a failure
// without a reason of its own.
std::optional<std::string> start_failure_notice(std::optional<std::string> const& reason);
enum class StartAnswer { Voice, NoVoice, Unexpected };
StartAnswer read_start_answer(platform::Json const& answer);
// The stop script's answer as a file size; none when it is not a number above 0. Fractions are
// dropped, so 0.5 is 0.
std::optional<std::uint64_t> read_file_size(platform::Json const& answer);
struct Slice {
    std::uint64_t start { 0 };
    std::uint64_t end { 0 };
    friend bool operator==(Slice const&, Slice const&) = default;
};
// The slices that pull `size` bytes, kept within kMaxRecordingBytes.
std::vector<Slice> recording_slices(std::uint64_t size);

// One watchdog: it knows its recording by id, so it never stops a newer recording of the same tab.
struct RecordingWatch {
    std::uint64_t id { 0 };
    platform::SteadyTime started {};
};
enum class WatchStep { Ended, Stopped, Again };
// One pass: ends without a word when its recording is gone; stops it (with the five-minute
// notice once 300 s have passed since `started`) when its page is gone, the recorder is no longer
// recording or the time is up. Blocks on the page.
WatchStep watch_recording_pass(platform::App& app, RecordingWatch const& watch);
// Arms the next pass kWatchPeriod from now on the App's timers.
void watch_recording(platform::App& app, RecordingWatch watch);

}  // namespace quillmont::tools
