#include "shared/settings.h"

#include "platform/app/app.h"
#include "platform/files/known_folders.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/json/strict_json.h"
#include "platform/log.h"
#include "shared/address_rules.h"
#include "shared/identity.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace quillmont::shared {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The App's settings lock: every load and save of one App's settings file, and the whole
// load-change-save cycle of an update, run under it.
struct SettingsLock {
    std::mutex mutex;
};

std::mutex& settings_lock(platform::App& app)
{
    return app.state().ensure<SettingsLock>().mutex;
}

std::expected<void, std::string> read_bool(Json const& object, char const* key, bool& out)
{
    auto it = object.find(key);
    if (it == object.end())
        return {};
    if (!it->is_boolean())
        return std::unexpected(std::string("\"") + key + "\" is not a boolean");
    out = it->get<bool>();
    return {};
}

std::expected<void, std::string> read_text(Json const& object, char const* key, std::string& out)
{
    auto it = object.find(key);
    if (it == object.end())
        return {};
    if (!it->is_string())
        return std::unexpected(std::string("\"") + key + "\" is not a text");
    out = it->get<std::string>();
    return {};
}

std::expected<SavedTab, std::string> read_saved_tab(Json const& value)
{
    if (!value.is_object())
        return std::unexpected(std::string("a saved tab is not an object"));
    if (!value.contains("path"))
        return std::unexpected(std::string("a saved tab has no \"path\""));
    SavedTab tab;
    for (auto [key, field] : { std::pair { "path", &tab.path }, { "page", &tab.page }, { "workspace", &tab.workspace },
             { "color", &tab.color }, { "section", &tab.section } })
        if (auto read = read_text(value, key, *field); !read)
            return std::unexpected(read.error());
    return tab;
}

// Where a file the reader refused is kept: "settings.refused.json" beside "settings.json".
std::filesystem::path refused_file_path(std::filesystem::path const& file)
{
    return file.parent_path() / (file.stem().string() + ".refused" + file.extension().string());
}

// The reader's reason as the log gives it: enough to find the fault, not the file's text.
constexpr std::size_t kShownReason = 200;

// The program goes on from the defaults, and its next save would write over a file the reader
// refused, which a person's text editor can leave (a byte-order mark, a trailing comma) and which
// holds their tabs. It is kept beside the new one instead, replacing a file refused earlier, and
// the log says why.
void keep_refused(std::filesystem::path const& file, std::string const& reason)
{
    auto const kept = refused_file_path(file);
    auto const why = clip_text(reason, kShownReason);
    std::error_code error;
    std::filesystem::rename(file, kept, error);
    if (error)
        platform::log(file.string() + " was refused, and could not be kept as " + kept.string() + " (" + error.message() + "): " + why);
    else
        platform::log(file.string() + " was refused and kept as " + kept.string() + ": " + why);
}

Settings load_unlocked(std::filesystem::path const& file)
{
    // A byte more than the reader accepts, so a longer file is refused without reading the rest.
    auto read = platform::read_whole(file, kMaxSettingsBytes + 1);
    if (!read || !*read)
        return {};
    auto settings = parse_settings(**read);
    if (settings)
        return std::move(*settings);
    keep_refused(file, settings.error());
    return {};
}

std::filesystem::path part_file(std::filesystem::path const& file)
{
    auto part = file;
    part += ".part";
    return part;
}

}  // namespace

std::expected<Settings, std::string> parse_settings(std::string_view text)
{
    auto json = platform::parse_json(text,
        { .max_bytes = kMaxSettingsBytes, .refuse_duplicate_keys = true, .refuse_byte_order_mark = true });
    if (!json)
        return std::unexpected(json.error());
    if (!json->is_object())
        return std::unexpected(std::string("the text is not a JSON object"));
    Settings settings;
    for (auto [key, field] : { std::pair { "autostart_set", &settings.autostart_set }, { "tray_note_shown", &settings.tray_note_shown },
             { "side_closed", &settings.side_closed }, { "numbers_off", &settings.numbers_off },
             { "number_hint_seen", &settings.number_hint_seen } })
        if (auto read = read_bool(*json, key, *field); !read)
            return std::unexpected(read.error());
    if (auto it = json->find("active_tab"); it != json->end()) {
        // A negative, fractional or too large number is a wrong type, not a number to clamp.
        bool const whole_non_negative = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() == 0);
        if (!whole_non_negative)
            return std::unexpected(std::string("\"active_tab\" is not an unsigned 64-bit integer"));
        settings.active_tab = it->get<std::uint64_t>();
    }
    if (auto it = json->find("tabs"); it != json->end()) {
        if (!it->is_array())
            return std::unexpected(std::string("\"tabs\" is not an array"));
        for (auto const& entry : *it) {
            auto tab = read_saved_tab(entry);
            if (!tab)
                return std::unexpected(tab.error());
            settings.tabs.push_back(std::move(*tab));
        }
    }
    return settings;
}

std::string settings_text(Settings const& settings)
{
    OrderedJson tabs = OrderedJson::array();
    for (auto const& tab : settings.tabs)
        tabs.push_back(OrderedJson {
            { "path", tab.path },
            { "page", tab.page },
            { "workspace", tab.workspace },
            { "color", tab.color },
            { "section", tab.section },
        });
    OrderedJson const file {
        { "autostart_set", settings.autostart_set },
        { "tray_note_shown", settings.tray_note_shown },
        { "tabs", std::move(tabs) },
        { "active_tab", settings.active_tab },
        { "side_closed", settings.side_closed },
        { "numbers_off", settings.numbers_off },
        { "number_hint_seen", settings.number_hint_seen },
    };
    // Texts that did not come from a parsed file may hold bytes that are not UTF-8; those are
    // written replaced rather than failing the whole save.
    return file.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Settings load_settings_from(std::filesystem::path const& file)
{
    return load_unlocked(file);
}

namespace {

std::expected<void, std::string> save_unlocked(std::filesystem::path const& file, Settings const& settings)
{
    // The tab list holds the address and title of every open site: the person's alone, as the log.
    return platform::save_whole_via(file, part_file(file), settings_text(settings), 0600);
}

// The callers carry on with the settings in memory; the next save may succeed.
void log_unsaved(std::expected<void, std::string> const& saved)
{
    if (!saved)
        platform::log("the settings were not saved: " + saved.error());
}

}  // namespace

std::expected<void, std::string> save_settings_to(std::filesystem::path const& file, Settings const& settings)
{
    return save_unlocked(file, settings);
}

std::optional<std::filesystem::path> settings_path()
{
    auto const folder = platform::app_data_dir(kIdentifier);
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder / "settings.json";
}

Settings load_settings(platform::App& app)
{
    std::lock_guard lock(settings_lock(app));
    auto const file = settings_path();
    return file ? load_unlocked(*file) : Settings {};
}

void save_settings(platform::App& app, Settings const& settings)
{
    std::lock_guard lock(settings_lock(app));
    if (auto const file = settings_path())
        log_unsaved(save_unlocked(*file, settings));
}

void update_settings(platform::App& app, std::function<void(Settings&)> const& change)
{
    std::lock_guard lock(settings_lock(app));
    auto const file = settings_path();
    if (!file)
        return;
    auto settings = load_unlocked(*file);
    change(settings);
    log_unsaved(save_unlocked(*file, settings));
}

void update_settings_if(platform::App& app, std::function<bool(Settings&)> const& change)
{
    std::lock_guard lock(settings_lock(app));
    auto const file = settings_path();
    if (!file)
        return;
    auto settings = load_unlocked(*file);
    if (change(settings))
        log_unsaved(save_unlocked(*file, settings));
}

}  // namespace quillmont::shared
