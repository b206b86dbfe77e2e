// A command's blocking work (a kit setup, a save dialog, the clipboard) runs on a thread of its
// own, never on the UI thread nor on a command worker: the command task hands the call to the work
// and returns, and the call is answered from the work's end. A kit setup runs for many minutes, and
// a worker held that long would leave page commands (the title bar's among them) waiting. Every
// command with such work answers through answer_from_job, so each call is answered exactly once
// whatever becomes of the work.
#pragma once

#include "platform/app/app.h"

#include <expected>
#include <functional>
#include <string>

namespace quillmont::shared {

// Whether the work may still run after the App has ended.
enum class JobLife {
    // It uses the App: an App background job, which the App waits for as it ends.
    WithinApp,
    // It holds shares of what it uses and never the App: a thread the App does not wait for, so
    // a setup that runs for minutes never holds up the program's end.
    BeyondApp,
};

using JobAnswer = std::expected<platform::AnswerJson, std::string>;

// Any thread; returns at once. Runs `job` on a thread named `name` and answers `call` once, from
// that thread: with the job's answer (a JSON value or an error text), or with kStoppedPartWayText
// when the job ended without one (it threw, and its thread's edge logged why; or the App was
// ending and dropped it unrun), or when the App ends before a BeyondApp job has answered (that
// job's answer is then dropped, and the job never touches the App).
void answer_from_job(platform::App& app, platform::CommandCall& call, std::string name, JobLife life,
    std::function<JobAnswer()> job);

}  // namespace quillmont::shared
