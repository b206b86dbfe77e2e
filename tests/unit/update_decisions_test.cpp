// What an update check decides, on an injected fetcher and installer: install, keep pending or
// nothing, and what the person sees in the tray and in notices.
#include "updates/updates.h"

#include "platform/app/clock.h"
#include "platform/log.h"
#include "tests/unit/support/scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>

namespace quillmont::updates {
namespace {

using test::read_bytes;
using test::ScratchDir;
using test::write_bytes;

constexpr char kRunning[] = "0.1.10";

struct Toast {
    std::string title;
    std::string body;
    bool operator==(Toast const&) const = default;
};

// One Updates with recording hooks; the manifest offers `offered`.
class Rig {
public:
    Rig()
    {
        updates->item = *platform::menu_item("update", kCheckItemText);
        updates->hooks.find = [this]() -> std::expected<std::optional<platform::UpdateRecord>, std::string> {
            ++fetches;
            if (fail_fetch)
                return std::unexpected(std::string("The download server answered 503 Service Unavailable for the update manifest."));
            if (!platform::update_is_newer(offered, kRunning))
                return std::nullopt;
            return platform::UpdateRecord { .version = offered, .url = "https://x/p.zip", .signature = "s" };
        };
        updates->hooks.download = [this](platform::UpdateRecord const& record) -> std::expected<std::string, platform::PackageFailure> {
            ++downloads;
            if (download_failure)
                return std::unexpected(*download_failure);
            return "package of " + record.version;
        };
        updates->hooks.install = [this](PendingUpdate const& update, std::function<bool()> const& stopped) -> std::expected<void, std::string> {
            installed.push_back(update.version + ":" + update.package);
            if (while_installing)
                while_installing(stopped);
            if (fail_install || stopped())
                return std::unexpected(std::string("the package does not unpack"));
            return {};
        };
        updates->hooks.restart = [this]() -> std::expected<void, std::string> {
            ++restarts;
            return {};
        };
        updates->hooks.marker_path = [this] { return std::optional(marker); };
        updates->hooks.toast = [this](std::string const& title, std::string const& body) { toasts.push_back({ title, body }); };
    }

    std::string item_text() const { return updates->item->text(); }
    bool has_pending()
    {
        std::lock_guard lock(updates->pending_mutex);
        return updates->pending.has_value();
    }

    ScratchDir dir;
    std::filesystem::path marker = dir / std::string(kMarkerFileName);
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<Updates> updates = std::make_shared<Updates>(clock);
    std::string offered = kRunning;
    bool fail_fetch = false;
    bool fail_install = false;
    std::optional<platform::PackageFailure> download_failure;
    std::function<void(std::function<bool()> const& stopped)> while_installing;
    std::atomic<int> restarts { 0 };
    std::atomic<int> fetches { 0 };  // manifests asked for
    std::atomic<int> downloads { 0 };
    std::vector<std::string> installed;
    std::vector<Toast> toasts;
};

Toast const kUpToDate { "Quillmont is up to date", "You have the latest version." };
Toast const kReady { "A Quillmont update is ready",
    "It installs the next time Quillmont starts. To update now, right-click the Quillmont icon near the clock and choose Restart to update." };

enum class Marker { None, SameWithLineEnd, Other, Unwritable };
enum class Check { Start, Loop, Manual };
enum class Outcome { Nothing, Pending, Install };

TEST(UpdateDecisions, Table)
{
    struct Case {
        char const* offered;
        Marker marker;
        Check check;
        Outcome outcome;
        std::optional<Toast> toast;
    };
    using enum Marker;
    using enum Check;
    using enum Outcome;
    std::vector<Case> cases;
    // The same or an older version is no update, whatever the marker says; only the person's own
    // check says so.
    for (char const* offered : { "0.1.10", "0.1.9" })
        for (Marker marker : { None, SameWithLineEnd, Other, Unwritable }) {
            cases.push_back({ offered, marker, Start, Nothing, std::nullopt });
            cases.push_back({ offered, marker, Loop, Nothing, std::nullopt });
            cases.push_back({ offered, marker, Manual, Nothing, kUpToDate });
        }
    Case const newer[] = {
        { "0.2.0", None, Start, Install, std::nullopt },
        { "0.2.0", SameWithLineEnd, Start, Pending, kReady },
        { "0.2.0", Other, Start, Install, std::nullopt },
        { "0.2.0", Unwritable, Start, Pending, kReady },
        { "0.2.0", None, Loop, Pending, kReady },
        { "0.2.0", SameWithLineEnd, Loop, Pending, kReady },
        { "0.2.0", Other, Loop, Pending, kReady },
        { "0.2.0", Unwritable, Loop, Pending, kReady },
        { "0.2.0", None, Manual, Install, std::nullopt },
        { "0.2.0", SameWithLineEnd, Manual, Install, std::nullopt },
        { "0.2.0", Other, Manual, Install, std::nullopt },
        { "0.2.0", Unwritable, Manual, Install, std::nullopt },
    };
    cases.insert(cases.end(), std::begin(newer), std::end(newer));

    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + " marker " + std::to_string(int(c.marker)) + " check " + std::to_string(int(c.check)));
        Rig rig;
        rig.offered = c.offered;
        switch (c.marker) {
        case None: break;
        case SameWithLineEnd: write_bytes(rig.marker, std::string(c.offered) + "\n"); break;
        case Other: write_bytes(rig.marker, "0.1.11"); break;
        case Unwritable: std::filesystem::create_directory(rig.marker); break;
        }
        std::string const marker_before = c.marker == Unwritable ? "" : read_bytes(rig.marker);

        check_updates(*rig.updates, /*install_now=*/c.check != Loop, /*manual=*/c.check == Manual);

        EXPECT_EQ(rig.fetches, 1);
        EXPECT_EQ(rig.installed, c.outcome == Install ? std::vector<std::string> { "0.2.0:package of 0.2.0" } : std::vector<std::string> {});
        EXPECT_EQ(rig.has_pending(), c.outcome == Pending);
        EXPECT_EQ(rig.item_text(), c.outcome == Pending ? "Restart to update to 0.2.0" : kCheckItemText);
        EXPECT_EQ(rig.toasts, c.toast ? std::vector<Toast> { *c.toast } : std::vector<Toast> {});
        if (c.marker == Unwritable)
            EXPECT_TRUE(std::filesystem::is_directory(rig.marker));
        else if (c.outcome == Install)
            EXPECT_EQ(read_bytes(rig.marker), "0.2.0") << "written without a line end, before the install";
        else
            EXPECT_EQ(read_bytes(rig.marker), marker_before);
    }
}

TEST(UpdateDecisions, APendingUpdateWaitsWithoutRequestsAndTheTrayInstallsIt)
{
    Rig rig;
    rig.offered = "0.2.0";
    check_updates(*rig.updates, false, false);
    ASSERT_TRUE(rig.has_pending());
    rig.offered = "0.3.0";  // a newer release meanwhile changes nothing while one waits

    check_updates(*rig.updates, false, false);
    EXPECT_EQ(rig.fetches, 1);
    EXPECT_TRUE(rig.has_pending());
    EXPECT_EQ(rig.toasts.size(), 1u);

    check_updates(*rig.updates, true, true);
    EXPECT_EQ(rig.fetches, 1);
    EXPECT_EQ(rig.installed, std::vector<std::string> { "0.2.0:package of 0.2.0" });
    EXPECT_FALSE(rig.has_pending());
}

TEST(UpdateDecisions, AFailedInstallLeavesNothingPendingAndTheItemChecksAgain)
{
    for (bool was_pending : { true, false }) {
        SCOPED_TRACE(was_pending ? "pending first" : "found by the person's check");
        Rig rig;
        rig.offered = "0.2.0";
        rig.fail_install = true;
        if (was_pending)
            check_updates(*rig.updates, false, false);
        check_updates(*rig.updates, true, true);
        EXPECT_EQ(rig.installed.size(), 1u);
        EXPECT_FALSE(rig.has_pending());
        EXPECT_EQ(rig.item_text(), kCheckItemText);
    }
}

// A package that cannot be installed here (no install marker, a bad layout) once left no trace in
// the log, and every start after offered the same version again, for ever: the marker said it was
// tried, so the start kept it ready for a restart that could only fail again.
TEST(UpdateDecisions, AFailedInstallIsLoggedAndThatVersionIsNotOfferedAgain)
{
    ScratchDir logs;
    std::filesystem::path const log_path = logs / "quillmont.log";
    Rig first;
    first.offered = "0.2.0";
    first.fail_install = true;
    {
        platform::LogFile log(log_path);
        check_updates(*first.updates, /*install_now=*/true, /*manual=*/false);
    }
    EXPECT_EQ(first.installed.size(), 1u);
    EXPECT_NE(read_bytes(log_path).find("the update to 0.2.0 was not installed: the package does not unpack"), std::string::npos)
        << read_bytes(log_path);

    for (Check check : { Check::Start, Check::Loop }) {
        SCOPED_TRACE(check == Check::Start ? "the next start" : "a six-hourly check");
        Rig next;
        next.marker = first.marker;  // the same data folder
        next.offered = "0.2.0";
        check_updates(*next.updates, /*install_now=*/check == Check::Start, /*manual=*/false);
        EXPECT_TRUE(next.installed.empty());
        EXPECT_EQ(next.downloads, 0) << "its package is not fetched again";
        EXPECT_FALSE(next.has_pending());
        EXPECT_EQ(next.item_text(), kCheckItemText);
        EXPECT_TRUE(next.toasts.empty()) << next.toasts[0].title;
    }

    // The person may have mended what stood in the way: their own check tries that version again.
    Rig manual;
    manual.marker = first.marker;
    manual.offered = "0.2.0";
    check_updates(*manual.updates, true, true);
    EXPECT_EQ(manual.installed, std::vector<std::string> { "0.2.0:package of 0.2.0" });

    // A newer release is offered as ever.
    Rig newer;
    newer.marker = first.marker;
    newer.offered = "0.3.0";
    check_updates(*newer.updates, true, false);
    EXPECT_EQ(newer.installed, std::vector<std::string> { "0.3.0:package of 0.3.0" });
}

// A quit while the first check at start installs: the install ends at its next step having
// changed nothing, and the marker is as it was, so the next start installs that version at once
// rather than offering a restart into a version that was never installed.
TEST(UpdateDecisions, TheProgramsEndStopsAnInstallUnderWayAndTheNextStartInstallsIt)
{
    for (Marker marker : { Marker::None, Marker::Other }) {
        SCOPED_TRACE(marker == Marker::None ? "no marker before" : "another version's marker before");
        ScratchDir logs;
        Rig rig;
        rig.offered = "0.2.0";
        if (marker == Marker::Other)
            write_bytes(rig.marker, "0.1.11");
        rig.while_installing = [&](std::function<bool()> const& stopped) {
            EXPECT_EQ(read_bytes(rig.marker), "0.2.0") << "written before the install";
            rig.updates->stop();
            EXPECT_TRUE(stopped());
        };
        {
            platform::LogFile log(logs / "quillmont.log");
            check_updates(*rig.updates, /*install_now=*/true, /*manual=*/false);
        }
        EXPECT_EQ(rig.installed.size(), 1u);
        EXPECT_EQ(rig.restarts, 0);
        EXPECT_TRUE(rig.updates->wait_for_install(std::chrono::milliseconds(0)));
        if (marker == Marker::None)
            EXPECT_FALSE(std::filesystem::exists(rig.marker));
        else
            EXPECT_EQ(read_bytes(rig.marker), "0.1.11");
        EXPECT_FALSE(std::filesystem::exists(rig.dir / std::string(kFailedFileName))) << "it did not fail";
        EXPECT_NE(read_bytes(logs / "quillmont.log").find("the update to 0.2.0 was not installed, the program ending first; the next start installs it"),
            std::string::npos)
            << read_bytes(logs / "quillmont.log");
        // Once the program ends, no install begins.
        rig.while_installing = nullptr;
        check_updates(*rig.updates, true, false);
        EXPECT_EQ(rig.installed.size(), 1u);

        Rig next;
        next.marker = rig.marker;
        next.offered = "0.2.0";
        check_updates(*next.updates, /*install_now=*/true, /*manual=*/false);
        EXPECT_EQ(next.installed, std::vector<std::string> { "0.2.0:package of 0.2.0" });
        EXPECT_EQ(next.restarts, 1);
        EXPECT_TRUE(next.toasts.empty());
    }
}

// The program's end, on another thread, waits for an install under way to end.
TEST(UpdateDecisions, TheProgramsEndWaitsForAnInstallUnderWay)
{
    Rig rig;
    rig.offered = "0.2.0";
    std::atomic<bool> entered { false }, left { false };
    rig.while_installing = [&](std::function<bool()> const& stopped) {
        entered = true;
        while (!stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last step after the stop
        left = true;
    };
    std::thread check([&] { check_updates(*rig.updates, true, false); });
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.updates->stop();
    EXPECT_TRUE(rig.updates->wait_for_install(std::chrono::seconds(10)));
    EXPECT_TRUE(left) << "the wait ended with the install";
    check.join();
}

// What the manifest names is shown clipped, as every text from outside is.
TEST(UpdateDecisions, TheTrayItemShowsTheManifestsVersionClipped)
{
    Rig rig;
    rig.offered = "0.2.0-" + std::string(10'240, 'a');
    check_updates(*rig.updates, /*install_now=*/false, /*manual=*/false);
    EXPECT_EQ(rig.item_text(), "Restart to update to 0.2.0-" + std::string(kItemVersionChars - 6, 'a'));
}

TEST(UpdateDecisions, AFailedCheckIsNeverReportedAsUpToDate)
{
    for (Check check : { Check::Start, Check::Loop, Check::Manual }) {
        Rig rig;
        rig.offered = "0.2.0";
        rig.fail_fetch = true;
        check_updates(*rig.updates, check != Check::Loop, check == Check::Manual);
        if (check == Check::Manual)
            EXPECT_EQ(rig.toasts, (std::vector<Toast> { { "Could not check for updates",
                                      "The download server answered 503 Service Unavailable for the update manifest." } }));
        else
            EXPECT_TRUE(rig.toasts.empty());
        EXPECT_TRUE(rig.installed.empty());
        EXPECT_EQ(rig.item_text(), kCheckItemText);
        EXPECT_FALSE(std::filesystem::exists(rig.marker));
    }
}

TEST(UpdateDecisions, ASecondCheckWhileOneRunsReturnsAtOnce)
{
    Rig rig;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    auto const fetch = rig.updates->hooks.find;
    rig.updates->hooks.find = [&] {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return fetch();
    };
    std::thread first([&] { update_now(rig.updates); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    update_now(rig.updates);  // returns although the first still holds the check
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    first.join();
    EXPECT_EQ(rig.fetches, 1);
    EXPECT_EQ(rig.toasts, std::vector<Toast> { kUpToDate });
}

// Waits at most ten seconds for `done`.
template<typename F>
bool eventually(F done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(UpdateDecisions, TheLoopChecksAtOnceThenEverySixHoursOfTheProgramsClockUntilStopped)
{
    Rig rig;
    rig.offered = "0.2.0";
    write_bytes(rig.marker, "0.2.0");  // tried before: the first check keeps it pending too
    std::thread loop([updates = rig.updates] { update_loop(updates); });

    EXPECT_TRUE(eventually([&] { return rig.fetches == 1; }));
    EXPECT_TRUE(eventually([&] { return rig.has_pending(); }));
    // The pending update is dropped by hand so that the next check asks again.
    {
        std::lock_guard lock(rig.updates->pending_mutex);
        rig.updates->pending.reset();
    }
    // The six hours count from when the loop begins to wait, which on a slow machine can come
    // after the pending update is seen.
    EXPECT_TRUE(eventually([&] { return rig.updates->waiting(); }));
    rig.clock->advance(kUpdatePeriod - std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.fetches, 1);
    rig.clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return rig.fetches == 2; }));
    EXPECT_TRUE(eventually([&] { return rig.has_pending(); }));
    EXPECT_TRUE(rig.installed.empty()) << "the six-hourly check never installs";

    rig.updates->stop();
    loop.join();
}

TEST(UpdateDecisions, TheMarkerPathCreatesTheDataFolder)
{
    ScratchDir dir;
    auto const path = update_marker_path(dir / "deeper/data");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "deeper/data/update-tried.txt");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "deeper/data"));
    write_bytes(dir / "file", "x");
    EXPECT_FALSE(update_marker_path(dir / "file/data")) << "a data folder that cannot be made gives no path";
    EXPECT_FALSE(update_marker_path({}));
}

}  // namespace
}  // namespace quillmont::updates
