// A second start's deep link sent at a moment of the first start's life, from the moment the
// first has claimed the instance and starts its browser to its tab's hand-over from the opening
// page to the portal, ends in the tab the person sees. The moments are told by the first start's
// own trace (--trace-start), never by the clock.
#include "support/program_process.h"

#include "build_settings.h"
#include "platform/desktop/single_instance.h"
#include "platform/files/known_folders.h"
#include "shared/identity.h"
#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The address of the tab the person sees: the visible tab view of the shown main window.
std::optional<std::string> seen_tab(fs::path const& description)
{
    auto window = quillmont::testing::described_main_window(description);
    if (!window || !(*window)["visible"].get<bool>())
        return std::nullopt;
    for (auto const& view : (*window)["views"])
        if (view["label"].get<std::string>().starts_with("tab-") && view["visible"].get<bool>())
            return view["url"].get<std::string>();
    return std::nullopt;
}

// How many lines of the start trace in `log` name `phase`.
std::size_t phase_count(fs::path const& log, std::string const& phase)
{
    auto const text = quillmont::test::read_bytes(log);
    auto const line_end = " ms " + phase + "\n";
    std::size_t count = 0;
    for (auto at = text.find(line_end); at != std::string::npos; at = text.find(line_end, at + 1))
        ++count;
    return count;
}

// The moments of a start at which a second start comes: while the instance is claimed and its
// browser starts, before the set-up listens for links; and while the tab hands over from its
// opening page to the portal, after the page was given its address. A second start as a person
// makes one takes a fraction of a second of its own before it reaches the first, so at the
// hand-over, which may take less, the test makes it with the program's own hand-over, at once.
TEST(SecondStartMoments, ALinkSentAtAnyMomentOfTheFirstStartEndsInTheTabThePersonSees)
{
    QM_REQUIRE_CHROMIUM();
    enum class Sender { Program, HandOver };
    struct Moment {
        char const* what;
        char const* phase;      // of the first start's trace
        std::size_t occurrence;  // the phase's how-manieth line
        Sender sender;
    };
    Moment const moments[] = {
        { "the instance claimed, its browser starting", "plugins started", 1, Sender::Program },
        { "the opening page given its address", "view tab-1: start path given", 1, Sender::HandOver },
        { "the portal's page asked for", "view tab-1: document requested", 2, Sender::HandOver },
    };
    std::string const link = "quillmont://open?path=%2Fcrm";
    auto const portal = std::string("--serve-portal=") + QM_FIXTURES + "/portal";
    auto const crm = std::string("https://") + quillmont::build::kPortalHost + "/crm";
    for (auto const& moment : moments) {
        SCOPED_TRACE(moment.what);
        quillmont::test::ScratchDir dir;
        auto const home = dir / "home";
        fs::create_directories(home);
        ::setenv("QM_HOME", home.c_str(), 1);
        auto const log = quillmont::platform::app_data_dir(quillmont::shared::kIdentifier) / "quillmont.log";
        auto const description = dir / "program.json";

        pid_t const first = quillmont::testing::spawn_program(
            { QM_PROGRAM, "--hidden", "--trace-start", portal, "--describe-to=" + description.string() }, dir / "first.out");
        ASSERT_GT(first, 0);
        bool const reached = quillmont::testing::wait_for_start(first, [&] { return phase_count(log, moment.phase) >= moment.occurrence; });
        EXPECT_TRUE(reached) << "the start never reached the moment:\n" << quillmont::test::read_bytes(log);
        if (reached && moment.sender == Sender::Program) {
            pid_t const second = quillmont::testing::spawn_program({ QM_PROGRAM, link });
            ASSERT_GT(second, 0);
            auto const status = quillmont::testing::wait_for_end(second, 30s);
            if (!status) {
                ::kill(second, SIGKILL);
                ::waitpid(second, nullptr, 0);
            }
            EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the second start did not hand over";
        } else if (reached) {
            auto const handed = quillmont::platform::claim_single_instance(quillmont::platform::runtime_dir(quillmont::shared::kIdentifier),
                { .args = { QM_PROGRAM, link }, .cwd = "/" }, [](quillmont::platform::SecondStart) { return false; });
            EXPECT_TRUE(handed && handed->role == quillmont::platform::InstanceRole::HandedOver)
                << "the second start did not hand over: " << (handed ? "it took the instance" : handed.error());
        }
        if (reached) {
            EXPECT_TRUE(quillmont::testing::wait_for_start(first, [&] { return seen_tab(description) == crm; }))
                << "the tab the person sees is at " << seen_tab(description).value_or("nothing") << ":\n" << quillmont::test::read_bytes(log);
        }

        auto const browser = quillmont::testing::browser_of(first);
        ::kill(first, SIGTERM);
        if (!quillmont::testing::wait_for_end(first)) {
            ADD_FAILURE() << "the first start did not end";
            ::kill(first, SIGKILL);
            (void)quillmont::testing::wait_for_end(first);
        }
        if (browser)
            quillmont::testing::kill_browser_leftovers(*browser);
    }
}

}  // namespace
