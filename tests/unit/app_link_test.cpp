// A thread's link to the App: it reaches the App while it lives, and finds nothing once the App
// has ended, even when it was waiting on the UI thread at that moment.
#include "platform/app/app_link.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillmont::platform {
namespace {

using namespace std::chrono_literals;

TEST(AppLink, ReachesTheAppOnlyWhileItLives)
{
    auto test = testing_support::TestApp::create();
    auto link = test.app->link();
    int ran = 0;
    EXPECT_TRUE(link->post([&](App&) { ++ran; }));
    test.app->loop().run_until_idle();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(link->ended());

    std::thread other([&] { EXPECT_TRUE(link->run([&](App&) { ++ran; })); });
    other.join();
    EXPECT_EQ(ran, 2);

    test.app.reset();
    EXPECT_TRUE(link->ended());
    EXPECT_FALSE(link->post([&](App&) { ++ran; }));
    EXPECT_FALSE(link->run([&](App&) { ++ran; }));
    EXPECT_EQ(ran, 2);
}

TEST(AppLink, AThreadWaitingOnTheUiThreadIsLetGoWhenTheAppEnds)
{
    auto test = testing_support::TestApp::create();
    auto link = test.app->link();
    std::atomic<bool> asked { false };
    std::atomic<bool> finished { false };
    std::optional<int> answer { 1 };
    std::thread waiter([&] {
        link->run([&](App& app) {
            asked = true;
            // The loop is never run again: the job is dropped when the App ends, and with it the
            // wait, long before its limit.
            answer = app.post_and_wait<int>([] { return 7; }, std::chrono::hours(1));
        });
        finished = true;
    });
    while (!asked)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    test.app.reset();  // waits for the body that holds the App
    EXPECT_TRUE(finished);
    waiter.join();
    EXPECT_FALSE(answer.has_value());
}

}  // namespace
}  // namespace quillmont::platform
