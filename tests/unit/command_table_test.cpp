// The program's command list against the access rules that admit callers to it: a command the
// rules name but the program lacks is answered "not found", and one the program has but no rule
// names can never be called.
#include "main/commands.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace quillmont {
namespace {

std::set<std::string> names_in_access_rules()
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(QM_SOURCE_DIR) / "capabilities")) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        auto const rules = nlohmann::json::parse(text.str());
        for (auto const& rule : rules.at("rules"))
            for (auto const& name : rule.at("commands"))
                names.insert(name.get<std::string>());
    }
    return names;
}

TEST(CommandTable, NamesTheCommandsTheAccessRulesAdmit)
{
    std::set<std::string> in_table;
    for (auto const& command : kCommands)
        EXPECT_TRUE(in_table.insert(std::string(command.name)).second) << "twice in the table: " << command.name;
    EXPECT_EQ(in_table, names_in_access_rules());
}

TEST(CommandTable, FindsEachNameAndNothingNearIt)
{
    for (auto const& command : kCommands) {
        SCOPED_TRACE(std::string(command.name));
        EXPECT_EQ(find_command(command.name), &command);
        std::string name(command.name);
        for (auto const& near : { name + "x", name.substr(1), name.substr(0, name.size() - 1), "_" + name.substr(1) })
            EXPECT_EQ(find_command(near), nullptr) << near;
    }
    EXPECT_EQ(find_command(""), nullptr);
    EXPECT_EQ(find_command(std::string(200, 'k')), nullptr);
}

}  // namespace
}  // namespace quillmont
