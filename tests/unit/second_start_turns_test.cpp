// Second starts reach the UI thread one per turn of its loop: whatever else was posted meanwhile (a
// page's call, for one) waits for one start at most, however many another program sends at once;
// and only so many wait.
#include "platform/desktop/single_instance.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmont {
namespace {

using platform::SecondStart;
using testing_support::TestApp;

TEST(SecondStartTurns, WorkPostedBetweenStartsRunsAfterOneStart)
{
    auto test = TestApp::create();
    auto& app = *test.app;
    std::vector<std::string> ran;
    auto deliver = platform::one_start_per_turn(app, [&](platform::App&, SecondStart const& start) { ran.push_back(start.args.at(1)); });

    for (char const* link : { "first", "second", "third" })
        EXPECT_TRUE(deliver(SecondStart { { "quillmont", link }, "/" }));
    ASSERT_TRUE(app.post_view_message([&] { ran.push_back("the page's call"); }));
    app.loop().run_until_idle();

    EXPECT_EQ(ran, (std::vector<std::string> { "first", "the page's call", "second", "third" }));
}

TEST(SecondStartTurns, StartsBeyondTheWaitingOnesAreDroppedAndLogged)
{
    auto test = TestApp::create();
    auto& app = *test.app;
    std::vector<std::string> ran;
    auto deliver = platform::one_start_per_turn(app, [&](platform::App&, SecondStart const& start) { ran.push_back(start.args.at(1)); });

    ::testing::internal::CaptureStderr();
    for (std::size_t n = 0; n < platform::kSecondStartsWaiting + 5; ++n)
        EXPECT_TRUE(deliver(SecondStart { { "quillmont", std::to_string(n) }, "/" }));
    auto const logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("second starts came faster than they could be read; later ones were dropped"), std::string::npos) << logged;
    app.loop().run_until_idle();
    ASSERT_EQ(ran.size(), platform::kSecondStartsWaiting);
    EXPECT_EQ(ran.front(), "0");
    EXPECT_EQ(ran.back(), std::to_string(platform::kSecondStartsWaiting - 1));

    // Once they have been read, the next start is taken again.
    EXPECT_TRUE(deliver(SecondStart { { "quillmont", "later" }, "/" }));
    app.loop().run_until_idle();
    EXPECT_EQ(ran.back(), "later");
}

}  // namespace
}  // namespace quillmont
