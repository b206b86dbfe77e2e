/*
 * Keeps string values by key path and value name in one JSON file. read_store loads the file and
 * checks it into RegistryValues. registry_store_set reads, changes, serialises and rewrites the
 * store under one process-wide mutex, and registry_store_read takes the same mutex.
 * registry_set_value only resolves the store's path from the application identifier.
 */
#include "platform/desktop/registry.h"

#include "platform/desktop/desktop_entry.h"
#include "platform/files/known_folders.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/json/strict_json.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace quillmont::platform {

namespace {

// One read-change-write at a time in this process, so two writers never undo each other.
std::mutex& store_mutex()
{
    // A function-local static is created on first use, and its initialisation is thread-safe.
    static std::mutex mutex;
    return mutex;
}

std::expected<RegistryValues, std::string> read_store(std::filesystem::path const& store)
{
    auto text = read_whole(store);
    if (!text)
        return std::unexpected("cannot read the registry store: " + text.error().text());
    // A readable result with no text means the file does not exist, so the store starts empty
    // rather than failing.
    if (!*text)
        return RegistryValues {};
    auto refused = [&](std::string const& reason) { return std::unexpected("the registry store " + store.string() + " was refused: " + reason); };
    // Any flaw refuses the whole store rather than skipping the bad entry, so a later write never
    // drops data it could not read. For example {"K": {"n": 1}} is refused because 1 is not text.
    auto const parsed = parse_strict_json(**text);
    if (!parsed)
        return refused(parsed.error());
    if (!parsed->is_object())
        return refused("it is not a JSON object");
    RegistryValues values;
    for (auto const& [key, names] : parsed->items()) {
        if (!names.is_object())
            return refused("its key " + key + " is not an object");
        for (auto const& [name, value] : names.items()) {
            if (!value.is_string())
                return refused("its value " + key + "\\" + name + " is not text");
            values[key][name] = value.get<std::string>();
        }
    }
    return values;
}

}  // namespace

std::filesystem::path registry_store_path(std::string const& identifier)
{
    return app_data_dir(identifier) / "registry.json";
}

std::expected<void, std::string> registry_store_set(std::filesystem::path const& store, std::string const& key,
    std::string const& name, std::string const& value)
{
    // An empty key path fails; an empty value name is accepted.
    if (key.empty())
        return std::unexpected(std::string("a registry key path is empty"));
    // The lock is held across the read, the change and the write, so two sets in this process
    // never overwrite each other's change.
    std::lock_guard lock(store_mutex());
    auto values = read_store(store);
    if (!values)
        return std::unexpected(values.error());
    (*values)[key][name] = value;
    std::string text;
    try {
        // Serialising throws on text that is not valid UTF-8. The error is returned before
        // anything is written, so the file stays unchanged.
        text = nlohmann::json(*values).dump(2);
    } catch (nlohmann::json::exception const& error) {
        // Text that is not UTF-8 cannot be written as JSON.
        return std::unexpected(std::string("a registry value cannot be stored: ") + error.what());
    }
    return write_file_whole(store, text + "\n");
}

std::expected<void, std::string> registry_set_value(std::string const& identifier, std::string const& key,
    std::string const& name, std::string const& value)
{
    return registry_store_set(registry_store_path(identifier), key, name, value);
}

std::expected<std::optional<std::string>, std::string> registry_store_value(std::filesystem::path const& store,
    std::string const& key, std::string const& name)
{
    // Goes through registry_store_read and so takes the same mutex. A read error is returned as an
    // error, while a missing key or name gives an empty optional.
    auto values = registry_store_read(store);
    if (!values)
        return std::unexpected(values.error());
    auto names = values->find(key);
    if (names == values->end())
        return std::optional<std::string> {};
    auto value = names->second.find(name);
    if (value == names->second.end())
        return std::optional<std::string> {};
    return std::optional<std::string>(value->second);
}

std::expected<RegistryValues, std::string> registry_store_read(std::filesystem::path const& store)
{
    // Sharing the writers' mutex means a read never runs in the middle of this process's
    // read-change-write.
    std::lock_guard lock(store_mutex());
    return read_store(store);
}

}  // namespace quillmont::platform
