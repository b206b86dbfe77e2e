// Clickable numbers on real headless Chromium through the program's own tab set-up: the script
// in every web-site tab, the switch from the side panel reaching every open tab, a choice on an
// underlined number arriving in the panel as an intent, and the portal's own tab left alone.
#include "cdp/devtools.h"
#include "numbers/numbers.h"
#include "shared/address_rules.h"
#include "shared/settings.h"
#include "side/panel.h"
#include "side/side.h"
#include "support/browser_app.h"
#include "support/program_gate.h"
#include "support/side_panel.h"
#include "tabs/link_routing.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmont::testing {
namespace {

std::string const kAcme = "https://www.acmeplumbing.com.au";
std::string const kRidgeway = "https://www.ridgewayelectrical.com.au";

// What the numbers' world shows of its underlines and its instance.
constexpr char kState[] = "({ phone: CSS.highlights.get('qm-phone')?.size ?? -1, email: CSS.highlights.get('qm-email')?.size ?? -1,"
                          " running: !!globalThis.__qmNumbers })";

class NumbersInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        std::string const sites = std::string(QM_FIXTURES) + "/sites/";
        m_browser = std::make_unique<BrowserApp>(std::vector<std::string> {},
            std::map<std::string, std::string> { { kAcme, sites + "www.acmeplumbing.com.au" },
                { kRidgeway, sites + "www.ridgewayelectrical.com.au" } });
        auto& app = m_browser->app();
        shared::save_settings(app, shared::Settings {});
        manage_tab_strip_states(app);
        app.state_of<tabs::LinkRouting>().opener = [this](std::string const& address) {
            std::lock_guard lock(m_mutex);
            m_system.push_back(address);
        };
        auto started = start_with_side_panel(*m_browser);
        ASSERT_TRUE(started) << started.error();
    }
    void TearDown() override { m_browser.reset(); }

    platform::App& app() { return m_browser->app(); }

    // Evaluated in the tab's "quillmont-numbers" world, as the program's own calls are; null on failure.
    Json in_world(std::string const& label, std::string const& expression)
    {
        auto const context = cdp::isolated_world(app(), label, numbers::kWorld);
        if (!context)
            return nullptr;
        auto value = cdp::evaluate_script(app(), label, *context, expression, false, 5);
        return value ? *value : Json(nullptr);
    }
    Json numbers_state(std::string const& label) { return in_world(label, kState); }
    bool underlined(std::string const& label) { return numbers_state(label).value("phone", -1) > 0; }
    bool untouched(std::string const& label)
    {
        return numbers_state(label) == Json { { "phone", -1 }, { "email", -1 }, { "running", false } };
    }
    Json evaluate(std::string const& label, std::string const& script) { return page_value(*m_browser, label, script); }
    Json panel_messages(std::string const& type) { return testing::panel_messages(*m_browser, type); }
    void switch_from_panel(bool on)
    {
        evaluate("side", std::string("window.__QM_DESKTOP__.panel.post({ type: 'site-setting', host: '*', numbers_on: ")
                + (on ? "true" : "false") + " }), true");
    }

    // The centre of the visible button named `text` in the choices bar, which sits in a closed
    // shadow root that only the DevTools DOM sees into.
    std::optional<std::pair<int, int>> bar_button(std::string const& label, std::string const& text)
    {
        auto const document = cdp::devtools_call(app(), label, "DOM.getDocument", { { "depth", -1 }, { "pierce", true } }, 5);
        if (!document)
            return std::nullopt;
        std::function<std::string(Json const&)> text_of = [&](Json const& node) {
            if (node.value("nodeType", 0) == 3)
                return node.value("nodeValue", std::string());
            std::string out;
            for (auto const& child : node.value("children", Json::array()))
                out += text_of(child);
            return out;
        };
        auto const hidden = [](Json const& node) {
            auto const attributes = node.value("attributes", Json::array());
            for (std::size_t i = 0; i < attributes.size(); i += 2)
                if (attributes[i] == "hidden")
                    return true;
            return false;
        };
        auto const role_of = [](Json const& node) {
            auto const attributes = node.value("attributes", Json::array());
            for (std::size_t i = 0; i + 1 < attributes.size(); i += 2)
                if (attributes[i] == "role")
                    return attributes[i + 1].get<std::string>();
            return std::string();
        };
        std::optional<std::int64_t> found;
        std::function<void(Json const&, bool)> walk = [&](Json const& node, bool in_bar) {
            in_bar = in_bar || (role_of(node) == "toolbar" && !hidden(node));
            if (in_bar && node.value("nodeName", std::string()) == "BUTTON" && text_of(node) == text)
                found = node.value("nodeId", std::int64_t { 0 });
            for (auto const* key : { "children", "shadowRoots" })
                for (auto const& child : node.value(key, Json::array()))
                    walk(child, in_bar);
        };
        walk((*document)["root"], false);
        if (!found)
            return std::nullopt;
        auto const box = cdp::devtools_call(app(), label, "DOM.getBoxModel", { { "nodeId", *found } }, 5);
        if (!box)
            return std::nullopt;
        auto const border = (*box)["model"]["border"];
        return std::pair { static_cast<int>((border[0].get<double>() + border[4].get<double>()) / 2),
            static_cast<int>((border[1].get<double>() + border[5].get<double>()) / 2) };
    }

    std::vector<std::string> handed_to_system()
    {
        std::lock_guard lock(m_mutex);
        return m_system;
    }

    std::unique_ptr<BrowserApp> m_browser;
    std::mutex m_mutex;
    std::vector<std::string> m_system;  // what the program handed to the desktop's handlers
};

TEST_F(NumbersInBrowser, TheSwitchReachesEveryWebSiteTabAChoiceReachesThePanelAndThePortalTabIsLeftAlone)
{
    ASSERT_TRUE(tabs::open_tab(app(), "/crm", true).has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/crm"));
    ASSERT_TRUE(tabs::open_tab(app(), kAcme + "/", true).has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-2", kAcme));
    ASSERT_TRUE(tabs::open_tab(app(), kRidgeway + "/", true).has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-3", kRidgeway));

    // Both web sites get their underlines: the one in view and the one behind it.
    ASSERT_TRUE(wait_until([&] { return underlined("tab-2") && numbers_state("tab-3")["phone"] == 3; }));

    // The same valid number put into the portal page and into a site: the site underlines it
    // within its rescan; the portal, on the program's own domain, never starts.
    std::string const add = "document.body.insertAdjacentHTML('beforeend', '<p>Call us on 03 9000 1234</p>'), true";
    evaluate("tab-1", add);
    evaluate("tab-3", add);
    ASSERT_TRUE(wait_until([&] { return numbers_state("tab-3")["phone"] == 4; }));
    EXPECT_TRUE(untouched("tab-1"));

    auto const acme = numbers_state("tab-2");
    auto const ridgeway = numbers_state("tab-3");
    EXPECT_EQ(ridgeway, (Json { { "phone", 4 }, { "email", 2 }, { "running", true } }));

    // Off from the panel: saved, and every open web-site tab loses every underline in its
    // current document.
    switch_from_panel(false);
    ASSERT_TRUE(wait_until([&] { return shared::load_settings(app()).numbers_off; }));
    ASSERT_TRUE(wait_until([&] { return untouched("tab-2") && untouched("tab-3"); }));
    EXPECT_TRUE(untouched("tab-1"));

    // On again: the same documents are underlined as before, in the same worlds.
    switch_from_panel(true);
    ASSERT_TRUE(wait_until([&] { return !shared::load_settings(app()).numbers_off; }));
    ASSERT_TRUE(wait_until([&] { return numbers_state("tab-2") == acme && numbers_state("tab-3") == ridgeway; }));
    EXPECT_TRUE(untouched("tab-1"));

    // The page's own clicks on its underlined tel: link neither open the choices nor follow the
    // link: the program would hand the number to the desktop's dialler, and the browser would
    // put up its own question about the link, unseen, after which the tab takes no more clicks.
    evaluate("tab-3", "document.getElementById('tel').click(),"
                      " document.getElementById('tel').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })), true");

    // A click on the underlined tel: link opens the choices without leaving the page, and
    // "Set up call" hands the number to the panel beside the tab as an intent.
    auto const link = evaluate("tab-3", "(() => { const r = document.getElementById('tel').getBoundingClientRect();"
                                        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(link.is_array());
    ASSERT_TRUE(m_browser->click("tab-3", link[0].get<int>(), link[1].get<int>()).has_value());
    std::optional<std::pair<int, int>> call;
    ASSERT_TRUE(wait_until([&] { return (call = bar_button("tab-3", "Set up call")).has_value(); }));
    EXPECT_EQ(evaluate("tab-3", "location.href"), kRidgeway + "/");
    EXPECT_EQ(handed_to_system(), std::vector<std::string> {});
    ASSERT_TRUE(m_browser->click("tab-3", call->first, call->second).has_value());
    ASSERT_TRUE(wait_until([&] { return panel_messages("intent").size() == 1; }));
    auto const intent = panel_messages("intent")[0];
    EXPECT_EQ(intent["intent"], "call");
    EXPECT_EQ(intent["number"], "+61390005678");
    EXPECT_FALSE(intent.contains("email"));
    // The choice also dismissed the hint for good.
    EXPECT_TRUE(wait_until([&] { return shared::load_settings(app()).number_hint_seen; }));
}

}  // namespace
}  // namespace quillmont::testing
