#include "desktop_test_support.h"

#include "platform/desktop/deep_link.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/single_instance.h"
#include "main/run_app.h"
#include "platform/files/known_folders.h"
#include "platform/log.h"
#include "shared/identity.h"
#include "tests/unit/support/slow_peers.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

using namespace quillmont::platform;
using quillmont::desktop_test::make_app;
using quillmont::desktop_test::read_text;
using quillmont::desktop_test::TempHome;

namespace {

// What a first instance has been handed, guarded: the listener's thread writes it. `taking`
// false plays a program whose loop has quit: what it is handed goes nowhere.
struct Received {
    std::mutex mutex;
    std::vector<SecondStart> starts;
    bool taking { true };
    InstanceListener::Deliver deliver()
    {
        return [this](SecondStart start) {
            std::lock_guard lock(mutex);
            starts.push_back(std::move(start));
            return taking;
        };
    }
    std::vector<SecondStart> taken()
    {
        std::lock_guard lock(mutex);
        return starts;
    }
};

SecondStart const kSecond { { "/usr/bin/quillmont", "quillmont://open?path=%2Finbox", "--x" }, "/home/someone/work" };

// The second start is this test program started afresh (not forked: a forked child of a threaded
// process can hang), told by the environment to play the part in `filter`. Answers its exit
// status, or none when it did not end in time (it is then killed).
std::optional<int> run_self_as_second_start(std::string const& filter, std::vector<std::string>* args_out = nullptr)
{
    auto const program = own_executable().value().string();
    std::vector<std::string> const args { program, "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests" };
    if (args_out)
        *args_out = args;
    std::vector<char*> argv;
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::setenv("QM_TEST_SECOND_START", "1", 1);
    pid_t pid = 0;
    int const spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    ::unsetenv("QM_TEST_SECOND_START");
    if (spawned != 0) {
        ADD_FAILURE() << "the second start could not be started";
        return std::nullopt;
    }
    // A bound on the wait, not on the speed: a hung hand-over fails instead of blocking the run.
    int status = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

// How many threads this process runs.
std::size_t thread_count()
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The status the second start of the whole program ends with when run_app came back to it with
// code 0 and nothing of the program left running.
constexpr int kReturnedAlone = 40;

// A test's own home and the instance folder that goes with it, made private as a claim makes it
// and removed at the end with whatever a test left in it: it need not live inside the home.
struct InstanceHome {
    TempHome home;
    std::filesystem::path const folder = runtime_dir("com.quillmont.test");
    InstanceHome()
    {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    ~InstanceHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

TEST(DesktopSingleInstance, SecondStartHandsItsArgumentsAndFolderToTheFirst)
{
    InstanceHome home;
    auto const& folder = home.folder;
    Received first_received;
    auto first = claim_single_instance(folder, { { "first" }, "/" }, first_received.deliver());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->role, InstanceRole::First);
    ASSERT_TRUE(first->listener);

    Received second_received;
    auto second = claim_single_instance(folder, kSecond, second_received.deliver());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role, InstanceRole::HandedOver);
    EXPECT_FALSE(second->listener);

    // Acknowledged only after delivery: nothing to wait for here.
    auto starts = first_received.taken();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, kSecond.args);
    EXPECT_EQ(starts[0].cwd, kSecond.cwd);
    EXPECT_TRUE(second_received.taken().empty());

    // Once the first ends, the next start is the first again.
    first->listener.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));
    auto next = claim_single_instance(folder, kSecond, second_received.deliver());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->role, InstanceRole::First);
}

// A connection to the instance socket at `path`: its descriptor, or -1.
int connect_instance_socket(std::filesystem::path const& path)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Any program of the user can connect to the instance socket and then say nothing, or send a
// message a byte a second. Real second starts meanwhile are taken all the same.
// A start made while the first instance ends is never acknowledged by it: it waits for the first
// to let go and claims the instance itself, whether the first had stopped taking starts or its
// loop had quit before the start's message was whole.
TEST(DesktopSingleInstance, AStartWhileTheFirstEndsWaitsForItAndClaimsTheInstance)
{
    struct Case {
        char const* name;
        bool stopped_taking;
    };
    for (auto const& c : { Case { "stopped taking starts", true }, Case { "its loop has quit", false } }) {
        SCOPED_TRACE(c.name);
        TempHome home;
        auto const log = home.path() / "quillmont.log";
        LogFile log_file(log);
        auto const folder = runtime_dir("com.quillmont.test");
        Received received;
        received.taking = false;
        auto first = claim_single_instance(folder, { { "first" }, "/" }, received.deliver());
        ASSERT_TRUE(first) << first.error();
        if (c.stopped_taking)
            first->listener->stop_taking();

        std::expected<InstanceClaim, std::string> second = std::unexpected(std::string("not claimed"));
        std::thread start([&] { second = claim_single_instance(folder, kSecond, {}); });
        auto const turned_away = [&] { return read_text(log).find("the running instance is ending: waiting for it to end") != std::string::npos; };
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!turned_away() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first->listener.reset();
        start.join();
        EXPECT_TRUE(turned_away()) << read_text(log);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->role, InstanceRole::First);
        EXPECT_EQ(received.taken().size(), c.stopped_taking ? 0u : 1u);
    }
}

TEST(DesktopSingleInstance, SecondStartsAreTakenWhileOtherPeersStall)
{
    InstanceHome home;
    auto const& folder = home.folder;
    Received received;
    auto first = claim_single_instance(folder, { { "first" }, "/" }, received.deliver());
    ASSERT_TRUE(first) << first.error();
    // More silent peers than are read side by side, and some that dribble a whole message.
    quillmont::testing_support::SlowPeers const peers([&] { return connect_instance_socket(folder / "instance.sock"); }, 24, 4,
        second_start_message({ { "q", "dribbled" }, "/" }));
    ASSERT_TRUE(peers.all_connected());

    // Each second start waits at most its own limits for the acknowledgement: the bound of this
    // test. A first instance that served the stalled peers in turn would leave them unanswered.
    std::expected<InstanceClaim, std::string> claims[2];
    std::thread starts[2];
    for (int i = 0; i < 2; ++i)
        starts[i] = std::thread([&, i] { claims[i] = claim_single_instance(folder, kSecond, {}); });
    for (auto& start : starts)
        start.join();
    for (auto const& claim : claims) {
        ASSERT_TRUE(claim) << claim.error();
        EXPECT_EQ(claim->role, InstanceRole::HandedOver);
    }
    auto const starts_taken = received.taken();
    ASSERT_EQ(starts_taken.size(), 2u);
    for (auto const& start : starts_taken)
        EXPECT_EQ(start.args, kSecond.args);
}

// The time limit covers a peer's whole message, not each read: one that keeps sending without
// ever ending its side is cut off, unanswered.
TEST(DesktopSingleInstance, APeerThatNeverEndsItsMessageIsCutOff)
{
    InstanceHome home;
    auto const& folder = home.folder;
    Received received;
    auto first = claim_single_instance(folder, { { "first" }, "/" }, received.deliver());
    ASSERT_TRUE(first) << first.error();
    int const fd = connect_instance_socket(folder / "instance.sock");
    ASSERT_GE(fd, 0);
    std::string const message = second_start_message({ { "q", std::string(200, 'x') }, "/" });
    // Longer than the time limit at this pace, and never ended.
    auto const dribbled = quillmont::testing_support::dribble_until_closed(fd, message, std::chrono::seconds(8));
    ::close(fd);
    EXPECT_TRUE(dribbled.closed);
    EXPECT_EQ(dribbled.heard, "");
    EXPECT_TRUE(received.taken().empty());
}

TEST(DesktopSingleInstance, StaleSocketOfADeadInstanceIsReplaced)
{
    InstanceHome home;
    auto const& folder = home.folder;
    auto const socket_path = folder / "instance.sock";
    {
        // A socket file with nobody listening, as a crashed instance leaves it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::is_socket(socket_path));

    Received received;
    auto first = claim_single_instance(folder, { { "first" }, "/" }, received.deliver());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->role, InstanceRole::First);
    auto second = claim_single_instance(folder, kSecond, {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role, InstanceRole::HandedOver);
    EXPECT_EQ(received.taken().size(), 1u);
}

TEST(DesktopSingleInstance, SomethingElseAtTheSocketPathIsLeftAlone)
{
    InstanceHome home;
    auto const& folder = home.folder;
    std::ofstream(folder / "instance.sock") << "not mine";
    EXPECT_FALSE(claim_single_instance(folder, kSecond, {}));
    EXPECT_EQ(read_text(folder / "instance.sock"), "not mine");
}

TEST(DesktopSingleInstance, PeerOfAnotherUserIsRefused)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(check_peer_uid(pair[0], ::getuid()));
    EXPECT_FALSE(check_peer_uid(pair[0], ::getuid() + 1));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(check_peer_uid(-1, ::getuid()));

    // A listener that expects another user takes nothing and acknowledges nothing.
    InstanceHome home;
    auto const& folder = home.folder;
    Received received;
    auto first = claim_single_instance(folder, { { "first" }, "/" }, received.deliver(), ClaimOptions { ::getuid() + 1 });
    ASSERT_TRUE(first);
    auto second = claim_single_instance(folder, kSecond, {});
    EXPECT_FALSE(second);
    EXPECT_TRUE(received.taken().empty());
}

TEST(DesktopSingleInstance, TheFolderAClaimMakesIsPrivate)
{
    TempHome home;
    auto const folder = runtime_dir("com.quillmont.test");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    auto const outer = ::umask(0);
    auto first = claim_single_instance(folder, { { "first" }, "/" }, {});
    ::umask(outer);
    ASSERT_TRUE(first) << first.error();
    auto const perms = std::filesystem::symlink_status(folder).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    first->listener.reset();
    std::filesystem::remove_all(folder, ignored);
}

// One instance per data folder, whatever the length of its path: the socket's address holds at
// most 108 bytes, and a person's home (or QM_HOME) can be longer than that alone. The same folder
// named another way is the same instance; another folder is another instance.
TEST(DesktopSingleInstance, OneInstancePerDataFolderWhateverTheLengthOfItsPath)
{
    for (std::size_t const length : { std::size_t(0), std::size_t(200), std::size_t(1000) }) {
        SCOPED_TRACE(length);
        TempHome scratch;
        auto home = scratch.path() / "home";
        // In parts, as no one name in a path may pass 255 bytes.
        while (home.string().size() + 1 < length)
            home /= std::string(std::min<std::size_t>(100, length - home.string().size() - 1), 'h');
        auto const other = scratch.path() / "other";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(other);
        std::filesystem::create_directory_symlink(home, scratch.path() / "link");

        ::setenv("QM_HOME", home.c_str(), 1);
        auto const folder = runtime_dir("com.quillmont.test");
        Received received;
        auto first = claim_single_instance(folder, { { "first" }, "/" }, received.deliver());
        ASSERT_TRUE(first) << first.error();
        ASSERT_EQ(first->role, InstanceRole::First);

        for (auto const& same : { home / ".", scratch.path() / "link" }) {
            SCOPED_TRACE(same.string());
            ::setenv("QM_HOME", same.c_str(), 1);
            auto second = claim_single_instance(runtime_dir("com.quillmont.test"), kSecond, {});
            ASSERT_TRUE(second) << second.error();
            EXPECT_EQ(second->role, InstanceRole::HandedOver);
        }
        EXPECT_EQ(received.taken().size(), 2u);

        ::setenv("QM_HOME", other.c_str(), 1);
        auto const other_folder = runtime_dir("com.quillmont.test");
        auto another = claim_single_instance(other_folder, kSecond, {});
        ASSERT_TRUE(another) << another.error();
        EXPECT_EQ(another->role, InstanceRole::First);

        another->listener.reset();
        first->listener.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove_all(other_folder, ignored);
    }
}

// The instance folder may be at a place any user can write to (a hostile one may make it first,
// to receive the person's deep links or to feed the program their own). A claim uses it only when
// it is a folder of the user's own that no one else may enter, and otherwise refuses, saying why,
// leaving what it found as it was.
TEST(DesktopSingleInstance, AFolderThatIsNotTheUsersAloneIsRefused)
{
    namespace fs = std::filesystem;
    struct Case {
        char const* what;
        std::function<void(fs::path const& folder, fs::path const& elsewhere)> make;
        char const* reason;
    };
    Case const cases[] = {
        { "made by another user",
            [](fs::path const& folder, fs::path const&) {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::owner_all);
                ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            },
            "belongs to user 65534" },
        { "open to every user",
            [](fs::path const& folder, fs::path const&) {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::all);
            },
            "mode is 0777" },
        { "readable by others",
            [](fs::path const& folder, fs::path const&) {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            },
            "mode is 0755" },
        { "a link to a private folder",
            [](fs::path const& folder, fs::path const& elsewhere) {
                fs::create_directory(elsewhere);
                fs::permissions(elsewhere, fs::perms::owner_all);
                fs::create_directory_symlink(elsewhere, folder);
            },
            "is a link" },
        { "a file",
            [](fs::path const& folder, fs::path const&) { std::ofstream(folder) << "not a folder"; },
            "is not a folder" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        if (::geteuid() != 0 && std::string(c.what) == "made by another user")
            continue;  // only root can make a folder another user owns
        TempHome home;
        auto const folder = runtime_dir("com.quillmont.test");
        auto const elsewhere = home.path() / "elsewhere";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        c.make(folder, elsewhere);
        auto const before = fs::symlink_status(folder);
        struct stat owner {};
        ASSERT_EQ(::lstat(folder.c_str(), &owner), 0);

        Received received;
        auto claim = claim_single_instance(folder, { { "first" }, "/" }, received.deliver());
        EXPECT_FALSE(claim);
        if (!claim) {
            EXPECT_NE(claim.error().find(folder.string()), std::string::npos) << claim.error();
            EXPECT_NE(claim.error().find(c.reason), std::string::npos) << claim.error();
        }
        struct stat after {};
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, owner.st_uid);
        EXPECT_EQ(fs::symlink_status(folder).type(), before.type());
        EXPECT_EQ(fs::symlink_status(folder).permissions(), before.permissions());
        EXPECT_FALSE(fs::exists(elsewhere / "instance.sock"));
        fs::remove_all(folder, ignored);
    }
}

TEST(DesktopSingleInstance, MessageReaderAcceptsOnlyArgumentsAndFolder)
{
    auto round_trip = parse_second_start_message(second_start_message(kSecond));
    ASSERT_TRUE(round_trip);
    EXPECT_EQ(round_trip->args, kSecond.args);
    EXPECT_EQ(round_trip->cwd, kSecond.cwd);

    // Bytes that are not UTF-8 arrive replaced, not lost with the whole start.
    auto odd = parse_second_start_message(second_start_message({ { "q", "a\xff" }, "/" }));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->args[1], "a\xef\xbf\xbd");

    std::string const refused[] = {
        "",
        "[]",
        "{\"args\": [], \"cwd\": 1}",
        "{\"args\": [1], \"cwd\": \"/\"}",
        "{\"args\": \"q\", \"cwd\": \"/\"}",
        "{\"cwd\": \"/\"}",
        "{\"args\": [], \"cwd\": \"/\", \"run\": \"x\"}",
        "{\"args\": [\"" + std::string(kSecondStartMessageLimit, 'a') + "\"], \"cwd\": \"/\"}",
    };
    for (auto const& text : refused) {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_FALSE(parse_second_start_message(text));
    }
}

// The plugin form: the first start keeps listening and posts to the UI thread; a second start
// of the same program hands over and ends its App's loop with code 0 before anything else of it
// starts.
TEST(DesktopSingleInstancePlugin, SecondProcessHandsOverAndEndsWithZero)
{
    TempHome home;
    auto app = make_app();
    std::vector<SecondStart> delivered;
    auto init = single_instance_plugin([&](App&, SecondStart const& start) { delivered.push_back(start); });
    ASSERT_TRUE(init(*app));

    std::vector<std::string> args;
    auto const status = run_self_as_second_start("DesktopSingleInstancePlugin.DISABLED_PlaysTheSecondStart", &args);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, 0);

    app->loop().run_until_idle();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].args, args);
    EXPECT_EQ(delivered[0].cwd, std::filesystem::current_path().string());
}

// Disabled in ordinary runs: only the test above starts it, as the second start.
TEST(DesktopSingleInstancePlugin, DISABLED_PlaysTheSecondStart)
{
    if (!std::getenv("QM_TEST_SECOND_START"))
        GTEST_SKIP() << "runs only as the second start of the test above";
    auto app = make_app();
    auto init = single_instance_plugin([](App&, SecondStart const&) {});
    auto result = init(*app);
    if (!result) {
        std::fprintf(stderr, "the plugin failed: %s\n", result.error().c_str());
        std::_Exit(3);
    }
    // The hand-over has ended the loop before it ran: run() answers its code at once.
    std::_Exit(app->loop().has_quit() ? app->run() : 4);
}

// The whole program started a second time: run_app comes back once the hand-over is done, with
// the process's status 0, having started no browser, thread or timer that outlives it; the first
// instance has the second's arguments.
TEST(DesktopSingleInstancePlugin, SecondStartOfTheProgramReturnsFromRunApp)
{
    TempHome home;
    Received received;
    auto first = claim_single_instance(runtime_dir(quillmont::shared::kIdentifier), kSecond, received.deliver());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->role, InstanceRole::First);

    std::vector<std::string> args;
    auto const status = run_self_as_second_start("DesktopSingleInstancePlugin.DISABLED_RunsTheProgramAsTheSecondStart", &args);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, kReturnedAlone);
    auto const starts = received.taken();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, args);
}

// Disabled in ordinary runs: only the test above starts it, as the second start.
TEST(DesktopSingleInstancePlugin, DISABLED_RunsTheProgramAsTheSecondStart)
{
    if (!std::getenv("QM_TEST_SECOND_START"))
        GTEST_SKIP() << "runs only as the second start of the test above";
    std::vector<std::string> const args { "quillmont", "quillmont://open?path=%2Fcrm" };
    std::vector<char*> argv;
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    quillmont::StartOptions options;
    options.engine = std::make_unique<FakeEngine>();
    int const code = quillmont::program_main(static_cast<int>(argv.size()), argv.data(), std::move(options));
    auto const threads = thread_count();
    std::fprintf(stderr, "run_app answered %d with %zu threads running\n", code, threads);
    std::_Exit(code == 0 && threads == 1 ? kReturnedAlone : 3);
}

TEST(DesktopDeepLink, PicksAddressesOfTheSchemeFromArguments)
{
    std::vector<std::string> const schemes { "quillmont" };
    struct Case {
        char const* arg;
        bool picked;
    } const cases[] = {
        { "quillmont://open?path=%2F", true },
        { "QuillMont://open", true },
        { "  quillmont:x", true },
        { "quillmont:", true },
        { "quillmonty://open", false },
        { "https://quillmont/", false },
        { "--hidden", false },
        { "/usr/bin/quillmont", false },
        { "quill mont://x", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(deep_link_urls_in({ c.arg }, schemes).size(), c.picked ? 1u : 0u);
    }
    EXPECT_EQ(deep_link_urls_in({ "q", "quillmont://a", "x", "quillmont://b" }, schemes),
        (std::vector<std::string> { "quillmont://a", "quillmont://b" }));
}

TEST(DesktopDeepLink, ArgumentsWithAddressesRaiseOneEventWithAJsonArray)
{
    TempHome home;
    auto app = make_app();
    EXPECT_FALSE(deep_link_available(*app));
    EXPECT_FALSE(deep_link_handle_args(*app, { "q", "quillmont://open" }));
    EXPECT_FALSE(deep_link_listen(*app, {}));

    ASSERT_TRUE(deep_link_plugin({ "quillmont" }, DesktopTools::Skip)(*app));
    EXPECT_TRUE(deep_link_available(*app));
    std::vector<std::string> payloads;
    ASSERT_TRUE(deep_link_listen(*app, [&](App&, std::string const& payload) { payloads.push_back(payload); }));

    EXPECT_FALSE(deep_link_handle_args(*app, { "/usr/bin/quillmont", "--hidden" }));
    EXPECT_TRUE(deep_link_handle_args(*app, { "/usr/bin/quillmont", "quillmont://open?path=%2F\"x", "quillmont://b" }));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(payloads[0]), nlohmann::json({ "quillmont://open?path=%2F\"x", "quillmont://b" }));
}

// The instance takes second starts well before the program listens for their links: those events
// wait for the first listener, in order, up to a limit past which they are dropped and logged.
TEST(DesktopDeepLink, EventsBeforeTheFirstListenerWaitForIt)
{
    TempHome home;
    auto app = make_app();
    ASSERT_TRUE(deep_link_plugin({ "quillmont" }, DesktopTools::Skip)(*app));
    auto const link = [](std::size_t n) { return "quillmont://open?path=%2Fp%2F" + std::to_string(n); };
    for (std::size_t n = 0; n < kDeepLinkEventsBeforeListening + 2; ++n)
        EXPECT_TRUE(deep_link_handle_args(*app, { "/usr/bin/quillmont", link(n) }));

    std::vector<std::string> first;
    std::vector<std::string> second;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(deep_link_listen(*app, [&](App&, std::string const& payload) { first.push_back(payload); }));
    auto const logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("the first 16 are followed, the 2 after them were dropped"), std::string::npos) << logged;
    ASSERT_EQ(first.size(), kDeepLinkEventsBeforeListening);
    for (std::size_t n = 0; n < first.size(); ++n)
        EXPECT_EQ(nlohmann::json::parse(first[n]), nlohmann::json({ link(n) }));

    // Only the first listener is handed them; later events reach every listener at once.
    ASSERT_TRUE(deep_link_listen(*app, [&](App&, std::string const& payload) { second.push_back(payload); }));
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(deep_link_handle_args(*app, { "/usr/bin/quillmont", link(99) }));
    EXPECT_EQ(first.size(), kDeepLinkEventsBeforeListening + 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(second[0]), nlohmann::json({ link(99) }));
}

TEST(DesktopDeepLink, HandlerEntryNamesTheSchemeAndRunsTheProgramWithTheAddress)
{
    TempHome home;
    auto app = make_app();
    ASSERT_TRUE(deep_link_plugin({ "quillmont" }, DesktopTools::Skip)(*app));
    auto const path = url_handler_entry_path("com.quillmont.test");
    EXPECT_EQ(path, home.path() / ".local/share/applications/com.quillmont.test.handler.desktop");
    auto text = read_text(path);
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/quillmont;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + desktop_exec_line({ own_executable().value().string() }, { "%u" }).value() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << text;

    EXPECT_FALSE(register_url_scheme("bad scheme", "com.quillmont.test", "Q", "/usr/bin/q", DesktopTools::Skip));
    EXPECT_FALSE(register_url_scheme("quillmont", "../x", "Q", "/usr/bin/q", DesktopTools::Skip));
}

}  // namespace
