// A scratch folder per test and a way to run a tool from PATH in it (minisign, zip), for tests
// that make their fixtures at run time.
#pragma once

#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillmont::test {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-scratch-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline std::string read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every entry below `root` as it stands, by its relative path: kind, permissions, and a file's
// bytes or a link's target. Two equal snapshots are the same tree, byte for byte.
inline std::map<std::string, std::string> snapshot(std::filesystem::path const& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (auto const& entry : fs::recursive_directory_iterator(root)) {
        auto const status = fs::symlink_status(entry.path());
        std::string seen = std::to_string(static_cast<int>(status.type())) + " "
                           + std::to_string(static_cast<int>(status.permissions())) + " ";
        if (fs::is_symlink(status))
            seen += fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(status))
            seen += read_bytes(entry.path());
        entries[fs::relative(entry.path(), root).string()] = seen;
    }
    return entries;
}

// The names whose entries differ between two trees (as `snapshot` gives them), so that a failure
// names them instead of printing a program's bytes.
inline std::vector<std::string> differing(std::map<std::string, std::string> const& seen, std::map<std::string, std::string> const& expected)
{
    std::vector<std::string> names;
    for (auto const& [name, entry] : seen)
        if (!expected.contains(name) || expected.at(name) != entry)
            names.push_back(name);
    for (auto const& [name, entry] : expected)
        if (!seen.contains(name))
            names.push_back(name + " (missing)");
    return names;
}

// The names of a folder's entries, not below it.
inline std::set<std::string> names_in(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Runs argv (argv[0] looked up on PATH) in `folder`; gives the exit code, or -1 when it could
// not run or did not end by itself.
inline int run_tool(std::vector<std::string> const& argv, std::filesystem::path const& folder)
{
    platform::RunOptions options;
    options.working_folder = folder;
    auto const result = platform::run_process(argv, options);
    return result && result->exit_code ? *result->exit_code : -1;
}

}  // namespace quillmont::test
