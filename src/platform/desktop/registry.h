// The current user's registry, as far as the program uses it: string values under key paths
// (the toast identity under Software\Classes\AppUserModelId\<id>). Kept as one small JSON file,
// registry.json in the application's data folder: {"<key path>": {"<value name>": "<text>"}}.
// Key paths and value names are kept as given (the registry's case folding is not imitated).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillmont::platform {

using RegistryValues = std::map<std::string, std::map<std::string, std::string>>;

// The store's file for the application `identifier` (QM_HOME-aware through app_data_dir).
std::filesystem::path registry_store_path(std::string const& identifier);

// Any thread. Reads the store, sets the value and writes the store whole (temporary file, then
// rename). A missing store starts empty; a store that cannot be read as such a JSON object is
// left as it is and the call fails, so nothing it holds is lost by a write.
[[nodiscard]] std::expected<void, std::string> registry_store_set(std::filesystem::path const& store, std::string const& key,
    std::string const& name, std::string const& value);
[[nodiscard]] std::expected<void, std::string> registry_set_value(std::string const& identifier, std::string const& key,
    std::string const& name, std::string const& value);

// Any thread. None when the store, the key or the value does not exist.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> registry_store_value(std::filesystem::path const& store,
    std::string const& key, std::string const& name);

// Any thread. Everything the store holds; empty when it does not exist.
[[nodiscard]] std::expected<RegistryValues, std::string> registry_store_read(std::filesystem::path const& store);

}  // namespace quillmont::platform
