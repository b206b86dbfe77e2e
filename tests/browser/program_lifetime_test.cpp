// The real program's life as the system sees it: a signal (a logout, a service manager, Ctrl+C,
// a closed terminal) ends it as the tray's "Quit Quillmont" does, its browser never outlives it,
// not even when it is killed outright, a start that finds the browser profile still held waits
// for it or says what holds it, and --help answers without starting anything.
#include "support/program_process.h"

#include "main/inspection.h"
#include "platform/engine/chromium/chromium_engine.h"
#include "platform/files/known_folders.h"
#include "platform/process/process.h"
#include "shared/identity.h"
#include "shared/settings.h"
#include "tabs/tabs.h"
#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::browser_of;
using testing::running_in_group;
using testing::spawn_program;
using testing::wait_for_end;
using testing::wait_until;

// The program's start with its wait for a profile that is still held.
constexpr auto kHeldProfileDeadline = testing::kStartDeadline + 10s;

std::string describe_status(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// One home for the program's files per test, and the program started in it as a person starts
// it: hidden, with the sample portal, describing itself.
class ProgramLifetime : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        fs::create_directories(home);
        ::setenv("QM_HOME", home.c_str(), 1);
        data_folder = platform::app_data_dir(shared::kIdentifier);
    }

    void TearDown() override
    {
        for (pid_t pid : m_started) {
            auto const browser = browser_of(pid);
            ::kill(pid, SIGKILL);
            (void)wait_for_end(pid);
            if (browser)
                testing::kill_browser_leftovers(*browser);
        }
    }

    pid_t start(testing::ProcessGroup group = testing::ProcessGroup::Test, std::vector<std::string> const& more_args = {})
    {
        fs::remove(description);
        std::vector<std::string> args { QM_PROGRAM, "--hidden", std::string("--serve-portal=") + QM_FIXTURES + "/portal",
            "--describe-to=" + description.string() };
        args.insert(args.end(), more_args.begin(), more_args.end());
        pid_t const pid = spawn_program(args, std::nullopt, group);
        if (pid > 0)
            m_started.insert(pid);
        return pid;
    }

    // Waits for the program's end; its wait status, or none when it runs on.
    std::optional<int> ended(pid_t pid, std::chrono::milliseconds limit = testing::kDeadline)
    {
        auto status = wait_for_end(pid, limit);
        if (status)
            m_started.erase(pid);
        return status;
    }

    // Up: the portal's page shows in the first tab, and the tab list holds it. False when the
    // program ended or never got there.
    bool up(pid_t pid)
    {
        return testing::wait_for_start(pid, [&] { return testing::portal_tab_shown(description) && !saved_tabs().empty(); });
    }

    std::vector<shared::SavedTab> saved_tabs() const
    {
        auto const saved = shared::parse_settings(test::read_bytes(data_folder / "settings.json"));
        return saved ? saved->tabs : std::vector<shared::SavedTab> {};
    }

    std::string log_text() const { return test::read_bytes(data_folder / "quillmont.log"); }

    test::ScratchDir dir;
    fs::path const home = dir / "home";
    fs::path const description = dir / "program.json";
    fs::path data_folder;

private:
    std::set<pid_t> m_started;
};

TEST_F(ProgramLifetime, ASignalQuitsInOrderAndTheNextStartStartsStraightAfter)
{
    // Each start comes straight after the previous run has ended, so the browser it starts finds
    // the profile the last one has just let go of.
    for (int const signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(::strsignal(signal));
        pid_t const program = start();
        ASSERT_GT(program, 0);
        ASSERT_TRUE(up(program)) << "the program did not come up:\n" << log_text();
        auto const browser = browser_of(program);
        ASSERT_TRUE(browser) << "no browser under the program";

        ASSERT_EQ(::kill(program, signal), 0);
        auto const status = ended(program);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status) << "\n" << log_text();
        // By the time the program has ended its browser has ended too.
        EXPECT_EQ(running_in_group(*browser), std::vector<pid_t> {}) << "browser processes left running";
        auto const saved = shared::parse_settings(test::read_bytes(data_folder / "settings.json"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_TRUE(saved->autostart_set);
        ASSERT_EQ(saved->tabs.size(), 1u);
        EXPECT_EQ(saved->tabs[0].path, "/");
    }
    pid_t const last = start();
    ASSERT_GT(last, 0);
    EXPECT_TRUE(up(last)) << "the start straight after the last run did not come up:\n" << log_text();
    ::kill(last, SIGTERM);
    EXPECT_TRUE(ended(last));
}

// A settings file of `count` saved tabs, each of which the tab set would take, and `padding`
// spaces after it.
std::string settings_with_tabs(std::size_t count, std::size_t padding = 0)
{
    std::ostringstream text;
    text << R"({"autostart_set": true, "tabs": [)";
    for (std::size_t i = 0; i < count; ++i)
        text << (i == 0 ? "" : ",") << R"({"path": "/crm/contacts/)" << i << R"("})";
    text << "]}" << std::string(padding, ' ');
    return text.str();
}

// However long the settings file the program finds, a signal in the middle of its start quits it
// as a quit does: the start does not hold the program past the person's or the system's wish.
TEST_F(ProgramLifetime, ASignalDuringTheStartQuitsItWhateverTheSettingsFile)
{
    fs::create_directories(data_folder);
    struct Case {
        char const* what;
        std::string text;
    };
    for (auto const& c : {
             Case { "10 MB of tabs each of which the tab set would take", settings_with_tabs(350'000) },
             Case { "twelve tabs just within the length limit", settings_with_tabs(tabs::kMaxTabs, shared::kMaxSettingsBytes - 1'000) },
         }) {
        SCOPED_TRACE(c.what);
        fs::remove(data_folder / "quillmont.log");
        test::write_bytes(data_folder / "settings.json", c.text);
        pid_t const program = start(testing::ProcessGroup::Test, { "--trace-start" });
        ASSERT_GT(program, 0);
        // The phase just before the settings are loaded.
        ASSERT_TRUE(testing::wait_for_start(program, [&] { return log_text().find(" view nav created") != std::string::npos; }))
            << log_text();
        ASSERT_EQ(::kill(program, SIGTERM), 0);
        // The quit lets the start's work in hand end first, as any quit does: on a loaded machine
        // that and closing the browser take as long as a start.
        auto const status = ended(program, testing::kStartDeadline);
        ASSERT_TRUE(status) << "the program did not end on SIGTERM:\n" << log_text();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status) << "\n" << log_text();
    }
}

// A start that holds the UI loop past the description's wait for it (a loaded machine, a slow
// disk) still gets its --describe-to file once the loop answers, which is how tests and tools
// tell that the program is up. The settings file is a pipe here, so the start's load of it holds
// the loop for as long as the test keeps the pipe empty.
TEST_F(ProgramLifetime, TheDescriptionComesAfterAStartThatHeldTheLoopLong)
{
    fs::create_directories(data_folder);
    auto const settings = data_folder / "settings.json";
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0) << ::strerror(errno);
    pid_t const program = start();
    ASSERT_GT(program, 0);
    // A writer opens a pipe only once a reader has it open: then the start is in its load.
    int writer = -1;
    ASSERT_TRUE(testing::wait_for_start(program, [&] {
        if (writer < 0)
            writer = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    })) << log_text();
    // Not a wait for something to happen: the hold itself, longer than the description waits.
    std::this_thread::sleep_for(kDescriptionWait + 2s);
    // Later loads find an ordinary file; the one waiting gets the same text through the pipe.
    std::string const text = R"({"autostart_set": true, "tabs": [{"path": "/"}]})";
    test::write_bytes(dir / "settings.json", text);
    fs::rename(dir / "settings.json", settings);
    EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
    EXPECT_TRUE(up(program)) << "no description came after the held start:\n" << log_text();
    ::kill(program, SIGTERM);
    EXPECT_TRUE(ended(program));
}

TEST_F(ProgramLifetime, KilledOutrightItsBrowserEndsWithIt)
{
    // Otherwise a killed program's browser, frozen below, would be a stopped process group
    // orphaned by its parent's death, which the kernel itself wakes with SIGHUP, ending it.
    testing::AdoptingOrphans adopting;
    // The program alone, as `kill -9 PID` kills it, and its whole process group, as a shell's
    // `kill -9 %1` kills a job.
    struct Case {
        char const* name;
        bool whole_group;
    };
    for (auto const& c : { Case { "the program alone", false }, Case { "its whole process group", true } }) {
        SCOPED_TRACE(c.name);
        pid_t const program = start(c.whole_group ? testing::ProcessGroup::Own : testing::ProcessGroup::Test);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(up(program)) << log_text();
        auto const browser = browser_of(program);
        ASSERT_TRUE(browser);

        // Frozen, the browser cannot end by itself when its pipe closes (it does, within half a
        // second, when it is free to run, and meanwhile holds the profile): only the program's
        // own provision can end it once the program is gone.
        ASSERT_EQ(::kill(-*browser, SIGSTOP), 0);
        ASSERT_EQ(::kill(c.whole_group ? -program : program, SIGKILL), 0);
        ASSERT_TRUE(ended(program));
        EXPECT_TRUE(wait_until([&] { return running_in_group(*browser).empty(); }, 10s))
            << running_in_group(*browser).size() << " browser processes left after the program was killed";
        testing::kill_browser_leftovers(*browser);

        // The profile's lock names the killed browser; the next start's browser takes it over.
        pid_t const next = start();
        ASSERT_GT(next, 0);
        EXPECT_TRUE(up(next)) << "the start after the kill did not come up:\n" << log_text();
        ::kill(next, SIGTERM);
        EXPECT_TRUE(ended(next));
    }
}

// A browser of the test's own on the program's profile folder, as one left behind by an earlier
// run would hold it.
platform::Child hold_profile(fs::path const& profile, fs::path const& output)
{
    std::vector<std::string> argv { platform::kChromiumProgram, "--headless", "--disable-gpu", "--no-first-run",
        "--user-data-dir=" + profile.string(), "--remote-debugging-port=0", "about:blank" };
    if (::geteuid() == 0)
        argv.insert(argv.begin() + 1, "--no-sandbox");
    platform::ChildOptions options;
    options.output_file = output;
    auto child = platform::start_child(argv, options);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child)
        return {};
    std::error_code error;
    EXPECT_TRUE(wait_until([&] { return fs::is_symlink(profile / "SingletonLock", error); })) << "the holding browser took no lock";
    return std::move(*child);
}

TEST_F(ProgramLifetime, AStartWaitsForABrowserThatStillHoldsTheProfile)
{
    auto holder = hold_profile(data_folder / "browser-profile", dir / "holder.log");
    ASSERT_TRUE(holder.running());

    pid_t const program = start();
    ASSERT_GT(program, 0);
    EXPECT_TRUE(testing::wait_for_start(program, [&] { return log_text().find("waiting for it to end") != std::string::npos; })) << log_text();
    holder.stop(2000ms);
    EXPECT_TRUE(up(program)) << "the program did not start once the profile was free:\n" << log_text();
    ::kill(program, SIGTERM);
    EXPECT_TRUE(ended(program));
}

TEST_F(ProgramLifetime, AStartSaysWhatHoldsTheProfileWhenItIsNotLetGo)
{
    auto holder = hold_profile(data_folder / "browser-profile", dir / "holder.log");
    ASSERT_TRUE(holder.running());

    pid_t const program = start();
    ASSERT_GT(program, 0);
    auto const status = ended(program, kHeldProfileDeadline);
    ASSERT_TRUE(status) << "the program waits on:\n" << log_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe_status(*status);
    auto const log = log_text();
    EXPECT_NE(log.find("Quillmont could not start: the browser profile " + (data_folder / "browser-profile").string()
                  + " is held by the browser process " + std::to_string(holder.pid())),
        std::string::npos)
        << log;
    EXPECT_TRUE(holder.running()) << "the holding browser is not the program's to end";
    holder.stop(2000ms);
}

// Every switch the README's paragraph on program switches names, as "--name".
std::set<std::string> readme_switches()
{
    auto const readme = test::read_bytes(fs::path(QM_FIXTURES) / ".." / ".." / "README.md");
    auto const begin = readme.find("Program switches:");
    auto const end = readme.find("\n\n", begin);
    EXPECT_NE(begin, std::string::npos) << "the README has no paragraph on program switches";
    auto const paragraph = begin == std::string::npos ? std::string() : readme.substr(begin, end - begin);
    std::set<std::string> names;
    std::regex const name("`(--[a-z-]+|QM_HOME)");
    for (auto it = std::sregex_iterator(paragraph.begin(), paragraph.end(), name); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

TEST_F(ProgramLifetime, HelpListsTheSwitchesAndStartsNothing)
{
    auto const switches = readme_switches();
    ASSERT_GE(switches.size(), 7u) << ::testing::PrintToString(switches);
    fs::remove_all(home);
    fs::create_directories(home);

    pid_t const program = spawn_program({ QM_PROGRAM, "--help" }, dir / "help.txt");
    ASSERT_GT(program, 0);
    auto const status = wait_for_end(program);
    if (!status) {
        auto const browser = browser_of(program);
        ::kill(program, SIGKILL);
        (void)wait_for_end(program);
        if (browser)
            testing::kill_browser_leftovers(*browser);
    }
    ASSERT_TRUE(status) << "--help started the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status);
    auto const help = test::read_bytes(dir / "help.txt");
    for (auto const& name : switches)
        EXPECT_NE(help.find(name), std::string::npos) << name << " is missing from:\n" << help;
    EXPECT_TRUE(fs::is_empty(home)) << "--help wrote into the program's home";
}

}  // namespace
}  // namespace quillmont
