// A command's blocking work answers its call exactly once: with the work's answer, with the
// stopped text when the work threw, and when the App ends while the work still runs. The work
// never holds a command worker while it runs.
#include "main/dispatch.h"
#include "platform/log.h"
#include "shared/address_rules.h"
#include "shared/blocking_jobs.h"
#include "shared/job_texts.h"

#include "tests/unit/support/scratch.h"
#include "tests/unit/support/tabs_app.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmont {
namespace {

using namespace std::chrono_literals;

// Every answer the call's sender was handed, as text: "= <json>" for a value, else the error.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> sent;

    platform::CommandCall call()
    {
        return platform::CommandCall("work", std::nullopt, platform::Json::object(), [this](platform::CallAnswer answer) {
            std::string text;
            if (auto const* value = std::get_if<platform::AnswerJson>(&answer))
                text = "= " + value->dump();
            else if (auto const* error = std::get_if<platform::CallError>(&answer))
                text = error->text;
            std::lock_guard lock(mutex);
            sent.push_back(std::move(text));
            changed.notify_all();
        });
    }
    // The answers once the first has come, or none after ten seconds.
    std::vector<std::string> after_first()
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return !sent.empty(); });
        return sent;
    }
    std::vector<std::string> now()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
};

// Where the work tells it has begun, and a gate it waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool arrived = false;

    void arrive()
    {
        std::lock_guard lock(mutex);
        arrived = true;
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    bool wait_arrived()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return arrived; });
    }
    void let_through()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

struct Life {
    char const* name;
    shared::JobLife life;
};
Life const kLives[] = { { "work within the App", shared::JobLife::WithinApp }, { "work beyond the App", shared::JobLife::BeyondApp } };

TEST(BlockingJobs, TheCallIsAnsweredOnceWithWhatTheWorkEndedWith)
{
    test::ScratchDir folder;
    auto const log_path = folder.path() / "quillmont.log";
    platform::LogFile log_file(log_path);
    struct Case {
        char const* name;
        std::function<shared::JobAnswer()> job;
        std::string answer;
        std::string logged;
    };
    Case const cases[] = {
        { "an answer", [] { return shared::JobAnswer(platform::AnswerJson { { "done", true } }); }, R"(= {"done":true})", "" },
        { "an error text", [] { return shared::JobAnswer(std::unexpected(std::string("Could not save it."))); }, "Could not save it.", "" },
        { "a throw", []() -> shared::JobAnswer { throw std::runtime_error("the folder went away"); }, shared::kStoppedPartWayText,
            "test work stopped part way: the folder went away" },
        { "a throw of no known type", []() -> shared::JobAnswer { throw 7; }, shared::kStoppedPartWayText,
            "test work stopped part way on an exception of no known type" },
    };
    auto made = testing_support::TestApp::create();
    auto& app = *made.app;
    for (auto const& life : kLives) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(life.name) + ", " + c.name);
            Answers answers;
            auto call = answers.call();
            // As a command task runs it: the App's worker pool.
            app.spawn_command_future([&app, call, life = life.life, job = c.job]() mutable {
                shared::answer_from_job(app, call, "test work", life, job);
            });
            EXPECT_EQ(answers.after_first(), std::vector<std::string> { c.answer });
            app.workers().wait_idle();
            EXPECT_EQ(answers.now(), std::vector<std::string> { c.answer }) << "answered once";
            if (!c.logged.empty()) {
                EXPECT_NE(test::read_bytes(log_path).find(c.logged), std::string::npos);
            }
        }
    }
}

TEST(BlockingJobs, AnAppThatEndsWhileTheWorkRunsAnswersTheCallOnce)
{
    // Bounded waits on a condition the other side makes true.
    auto within_ten_seconds = [](auto done) {
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return done();
    };
    struct Case {
        char const* name;
        shared::JobLife life;
        // Work within the App ends with it and answers; work beyond it is not waited for, and
        // the call is answered that Quillmont stopped part way.
        std::string answer;
    };
    Case const cases[] = {
        { "work within the App", shared::JobLife::WithinApp, R"(= "finished")" },
        { "work beyond the App", shared::JobLife::BeyondApp, shared::kStoppedPartWayText },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Answers answers;
        auto gate = std::make_shared<Gate>();
        std::weak_ptr<Gate> const held_by_work = gate;
        auto made = testing_support::TestApp::create();
        auto& app = *made.app;
        std::function<shared::JobAnswer()> job;
        if (c.life == shared::JobLife::WithinApp)
            job = [&app, gate, within_ten_seconds] {
                gate->arrive();
                // Work that uses the App may count on it until it ends: the App's end begins
                // with its loop quitting and then waits for this work.
                bool const quit = within_ten_seconds([&] { return app.loop().has_quit(); });
                return shared::JobAnswer(platform::AnswerJson(quit ? "finished" : "the App never began to end"));
            };
        else
            job = [gate] {
                gate->arrive();
                gate->wait();
                return shared::JobAnswer(platform::AnswerJson("too late"));
            };
        app.spawn_command_future([&app, call = answers.call(), life = c.life, job = std::move(job)]() mutable {
            shared::answer_from_job(app, call, "test work", life, std::move(job));
        });
        ASSERT_TRUE(gate->wait_arrived());

        auto ending = std::async(std::launch::async, [&made] { made.app.reset(); });
        bool const ended = ending.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the App's end waited for work it does not wait for";
        EXPECT_EQ(answers.now(), std::vector<std::string> { c.answer });
        gate->let_through();  // work beyond the App ends now, after the App
        ending.wait();
        gate.reset();
        ASSERT_TRUE(within_ten_seconds([&] { return held_by_work.expired(); })) << "the work's thread ended";
        EXPECT_EQ(answers.now(), std::vector<std::string> { c.answer }) << "the work's late answer goes nowhere";
    }
}

// As many long jobs as there are command workers, each started by a command task as a kit install
// or a picture's output is, and each held at the gate: the title bar's next call is still
// answered while every one of them runs.
using LongJobs = testing_support::TabsAppTest;

TEST_F(LongJobs, ABarCommandIsAnsweredWhileEveryWorkerHasStartedOne)
{
    app().set_command_handler([](platform::App& app, platform::CommandCall call) { return dispatch_command(app, std::move(call)); });
    for (auto const& life : kLives) {
        SCOPED_TRACE(life.name);
        auto gate = std::make_shared<Gate>();
        // Whatever the expectations find, the jobs end with the case.
        struct OpenAtEnd {
            std::shared_ptr<Gate> gate;
            ~OpenAtEnd() { gate->let_through(); }
        } const open_at_end { gate };
        std::vector<std::unique_ptr<Answers>> long_answers;
        for (std::size_t i = 0; i < app().workers().size(); ++i) {
            long_answers.push_back(std::make_unique<Answers>());
            app().spawn_command_future([&app = app(), call = long_answers.back()->call(), life = life.life, gate]() mutable {
                shared::answer_from_job(app, call, "long work", life, [gate] {
                    gate->wait();
                    return shared::JobAnswer(platform::AnswerJson("done"));
                });
            });
        }

        auto const id = engine().raise_call("bar", "bar", platform::Json { { "action", { { "kind", "state" } } } }, shared::internal_origin() + "/bar.html");
        auto answered = [&] {
            for (auto const& answer : engine().answers())
                if (answer.call_id == id)
                    return true;
            return false;
        };
        // The bar's call needs a worker; the gate opens only after this.
        EXPECT_TRUE(pump_until(answered, 10s)) << "the bar's call waited behind the long jobs";
        for (auto const& answers : long_answers)
            EXPECT_TRUE(answers->now().empty()) << "a long job answered before its gate opened";

        gate->let_through();
        for (auto const& answers : long_answers)
            EXPECT_EQ(answers->after_first(), std::vector<std::string> { R"(= "done")" });
    }
}

}  // namespace
}  // namespace quillmont
