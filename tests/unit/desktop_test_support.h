// Shared by the desktop stand-in tests: a private QM_HOME per test, and an App on the fake engine.
#pragma once

#include "platform/app/app.h"
#include "platform/engine/fake/fake_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace quillmont::desktop_test {

// Points QM_HOME at a fresh folder for the life of the object, so no test touches the person's
// own folders or another test's files.
class TempHome {
public:
    TempHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-desktop-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
        if (char const* old = std::getenv("QM_HOME"))
            m_old = old;
        ::setenv("QM_HOME", m_path.c_str(), 1);
    }
    ~TempHome()
    {
        if (m_old)
            ::setenv("QM_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("QM_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_old;
};

inline std::unique_ptr<platform::App> make_app(platform::Json autostart_settings = platform::Json::object())
{
    platform::AppContext context;
    context.identity.product_name = "Quillmont";
    context.identity.identifier = "com.quillmont.test";
    auto app = std::make_unique<platform::App>(std::move(context), std::make_unique<platform::FakeEngine>(), platform::EngineOptions {});
    if (!autostart_settings.empty())
        app->add_plugin("autostart", std::move(autostart_settings), {});
    return app;
}

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quillmont::desktop_test
