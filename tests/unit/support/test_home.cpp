// Every unit test process gets a home folder of its own (QM_HOME), made before any test runs:
// ctest runs tests in parallel processes, and tests that save settings must not share a file.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct TestHome {
    TestHome()
    {
        // A test program started by a test (a second start) shares its parent's home.
        if (std::getenv("QM_TEST_HOME_OWNER"))
            return;
        char const* base = std::getenv("QM_HOME");
        auto const parent = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(parent);
        std::string pattern = (parent / "run-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        m_path = pattern;
        ::setenv("QM_HOME", m_path.c_str(), 1);
        ::setenv("QM_TEST_HOME_OWNER", std::to_string(::getpid()).c_str(), 1);
    }
    ~TestHome()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path m_path;
};

TestHome const g_test_home;

}  // namespace
