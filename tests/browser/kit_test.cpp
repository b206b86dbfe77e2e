// The kit end to end: the fixture portal's Claude Code page, in a portal tab on real Chromium
// with the program's init script, drives the kit commands through the program's own gate and
// dispatcher, against the download host on loopback with a kit signed in the test and a fake
// Python on PATH.
#include "shared/web_view_policies.h"
#include "support/browser_app.h"
#include "support/program_gate.h"

#include "kit/kit.h"
#include "main/access_rules.h"
#include "main/capabilities.h"
#include "main/dispatch.h"
#include "shared/portal_init_script.h"
#include "tabs/tabs.h"

#include "tests/unit/support/kit_fixture.h"
#include "numbers/numbers.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace quillmont::testing {
namespace {

namespace fs = std::filesystem;

class KitOnChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        // Every file the kit writes stays in a scratch home.
        char const* home = std::getenv("QM_HOME");
        // QM_HOME's earlier value, or its absence, is kept so TearDown can put the environment
        // back as it was for later tests in the same process.
        m_old_home = home ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("QM_HOME", m_home.path().c_str(), 1);
        // The environment changes before the world and the browser app are built, so anything they
        // read from QM_HOME already sees the scratch home.
        m_world = std::make_unique<test::KitWorld>(true);

        // The updater's public key is the test release key, so archives signed with test::sign_kit
        // pass the signature check, and the one with a flipped byte in the test does not.
        m_browser = std::make_unique<BrowserApp>(std::vector<std::string> {}, std::map<std::string, std::string> {},
            Json { { "updater", { { "pubkey", test::release_key_text() } } } });
        auto& app = m_browser->app();
        // The kit's routing comes from the world's server, which sends kit downloads to the
        // loopback host.
        app.manage_state<kit::Kit>().routing = m_world->server.routing();
        // The portal's init script reports the page to the tab command.
        manage_tab_strip_states(app);
        // The gate goes in before start(). A fatal ASSERT here ends SetUp and gtest skips the test
        // body, but TearDown still runs; resetting an empty pointer there does nothing.
        auto gate = use_program_gate(app);
        ASSERT_TRUE(gate) << gate.error();
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
        std::string const portal = std::string("https://") + build::kPortalHost;
        std::string const page = portal + "/settings/claude-code/";
        // The init script is given the build version, the portal origin and the internal index
        // page. wait_loaded then blocks until tab-1 has reached the Claude Code page.
        auto opened = m_browser->open_view("tab-1", page, { 0, 0, 800, 600 }, "main",
            { shared::portal_init_script(build::kVersion, portal, internal_url("index.html")) });
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(m_browser->wait_loaded("tab-1", page));
    }

    void TearDown() override
    {
        // The browser goes first, so the app whose kit routing came from the world's server is
        // gone before the world is.
        m_browser.reset();
        m_world.reset();
        if (m_old_home)
            ::setenv("QM_HOME", m_old_home->c_str(), 1);
        else
            ::unsetenv("QM_HOME");
    }

    // Presses the page's button for `member` and gives what the page showed: the answer as JSON,
    // or the error text.
    Json press(std::string const& member)
    {
        // Kit answers are counted before the click, and the wait is for that count to grow. This
        // way a result left over from an earlier press is never read as this one. Example: with 2
        // entries before, the wait script is "… .length > 2".
        auto const count = "portal.log.filter(e => e.kind === 'kit').length";
        auto const before = m_browser->evaluate("tab-1", count);
        EXPECT_TRUE(before) << before.error();
        // The member is put unquoted into the attribute selector, so it must be a plain identifier
        // such as install. The trailing ", true" gives the expression a value instead of click's
        // undefined.
        auto clicked = m_browser->evaluate("tab-1", "document.querySelector('[data-kit=" + member + "]').click(), true");
        EXPECT_TRUE(clicked) << clicked.error();
        // The wait is up to 60 seconds because install downloads and unpacks an archive.
        EXPECT_TRUE(m_browser->wait_for_script("tab-1", std::string(count) + " > " + before->dump(), std::chrono::seconds(60)))
            << member << " got no answer";
        // The newest kit entry's ok flag decides the reading. On success the #result text is
        // parsed as JSON; on failure it comes back as a plain string. That is why refusals are
        // compared with message text.
        auto shown = m_browser->evaluate("tab-1",
            "(() => { const e = portal.log.filter(e => e.kind === 'kit').pop().detail;"
            " const text = document.getElementById('result').textContent;"
            " return e.ok ? JSON.parse(text) : text; })()");
        EXPECT_TRUE(shown) << shown.error();
        return shown ? *shown : Json();
    }

    // The last answer as the page received it, written compactly in the order of its members.
    std::string received_text()
    {
        // Parsing and stringifying again gives compact text in the page's own member order. The
        // library's Json comparison does not check that order; comparing this text does.
        auto const text = m_browser->evaluate("tab-1", "JSON.stringify(JSON.parse(document.getElementById('result').textContent))");
        EXPECT_TRUE(text) << text.error();
        return text && text->is_string() ? text->get<std::string>() : std::string();
    }

    fs::path kit_folder() const { return m_home.path() / ".local/share/Quillmont/kit"; }

    test::ScratchDir m_home;
    std::optional<std::string> m_old_home;
    std::unique_ptr<test::KitWorld> m_world;
    std::unique_ptr<BrowserApp> m_browser;
};

TEST_F(KitOnChromium, ThePortalsKitPageInstallsConnectsAndRemoves)
{
    // Before anything is published, no kit is installed. The Python version comes from the fake
    // Python on PATH. The computer name differs from machine to machine, so it is taken from the
    // answer itself.
    auto const before = press("status");
    ASSERT_TRUE(before.is_object()) << before.dump();
    EXPECT_EQ(before["installed"], false);
    EXPECT_EQ(before["pythonVersion"], "3.12.1");
    EXPECT_EQ(before["busy"], false);
    EXPECT_EQ(received_text(), R"({"installed":false,"commit":null,"commitDate":null,"installedAt":null,"docsRefreshedAt":null,)"
                               R"("checkedAt":null,"lastError":null,"connected":null,"pythonVersion":"3.12.1","computerName":)"
            + before["computerName"].dump() + R"(,"busy":false})");

    // The release is published under commit kShaA, and after install the status names that commit.
    m_world->publish(test::kShaA, test::kit_archive({ .release = "one" }));
    auto const installed = press("install");
    ASSERT_TRUE(installed.is_object()) << installed.dump();
    EXPECT_EQ(installed["installed"], true);
    EXPECT_EQ(installed["commit"], test::kShaA);

    // A tampered release is refused and the installed kit stays.
    std::string tampered = test::kit_archive({ .release = "two" });
    // The signature is made over the unchanged archive, and then one bit at a third of its length
    // is flipped. The archive no longer matches its signature, the install is refused with the
    // message, and status still reports kShaA.
    auto const signature = test::sign_kit(tampered, test::trusted_comment(test::kShaB, 1'800'000'000));
    tampered[tampered.size() / 3] ^= 1;
    m_world->publish(test::kShaB, tampered, 0, signature);
    EXPECT_EQ(press("install"), "The kit download did not pass Quillmont's signature check, so nothing was installed or changed.");
    EXPECT_EQ(press("status")["commit"], test::kShaA);

    // Connect answers with null ids here, yet the status that follows reports a link to workspace
    // Acme with a key id.
    auto const connected = press("connect");
    EXPECT_EQ(connected, (Json { { "keyId", nullptr }, { "companyId", nullptr } }));
    EXPECT_EQ(received_text(), R"({"keyId":null,"companyId":null})");
    auto const status = press("status");
    EXPECT_EQ(status["connected"]["workspace"], "Acme");
    EXPECT_EQ(status["connected"]["keyId"], "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
    // at() turns a member into JSON text. Values that change each run, such as dates and the
    // computer name, are spliced in from the answer, while every fixed value and the key order are
    // checked exactly.
    auto const at = [&](Json const& value, char const* key) { return value[key].dump(); };
    auto const& link = status["connected"];
    EXPECT_EQ(received_text(), R"({"installed":true,"commit":")" + std::string(test::kShaA) + R"(","commitDate":)" + at(status, "commitDate")
            + R"(,"installedAt":)" + at(status, "installedAt") + R"(,"docsRefreshedAt":)" + at(status, "docsRefreshedAt")
            + R"(,"checkedAt":)" + at(status, "checkedAt") + R"(,"lastError":)" + at(status, "lastError") + R"(,"connected":{"workspace":"Acme","companyId":)"
            + at(link, "companyId") + R"(,"keyId":)" + at(link, "keyId") + R"(,"connectedAt":)" + at(link, "connectedAt")
            + R"(},"pythonVersion":"3.12.1","computerName":)" + at(status, "computerName") + R"(,"busy":false})");

    // Remove answers with the key and company ids of the link it ended. Afterwards status shows no
    // kit and no link, and the kit folder under the scratch home is gone.
    auto const removed = press("remove");
    EXPECT_EQ(removed, (Json { { "keyId", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b" }, { "companyId", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d" } }));
    EXPECT_EQ(received_text(), R"({"keyId":"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b","companyId":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})");
    auto const after = press("status");
    EXPECT_EQ(after["installed"], false);
    EXPECT_TRUE(after["connected"].is_null());
    EXPECT_FALSE(fs::exists(kit_folder()));
}

}  // namespace
}  // namespace quillmont::testing
