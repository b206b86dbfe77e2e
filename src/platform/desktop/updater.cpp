#include "platform/desktop/updater.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/minisign.h"
#include "platform/json/strict_json.h"
#include "platform/semver/semver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmont::platform {

namespace {

namespace fs = std::filesystem;

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "2026-01-31T12:00:00Z", "2026-01-31T12:00:00.5+01:00": an RFC 3339 date-time.
bool is_rfc3339_date_time(std::string_view text)
{
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-'
        || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour)
        || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return false;
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int const month_days[] = { 31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || hour > 23 || minute > 59 || second > 60)
        return false;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        std::size_t const start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            return false;
    }
    std::string_view const zone = text.substr(at);
    if (zone == "Z" || zone == "z")
        return true;
    int zone_hour, zone_minute;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, zone_hour) && zone[3] == ':'
           && digits(zone, 4, 2, zone_minute) && zone_hour <= 23 && zone_minute <= 59;
}

std::expected<std::string, std::string> string_member(nlohmann::json const& object, char const* key, char const* where)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::unexpected(std::string(where) + " has no \"" + key + "\"");
    if (!it->is_string())
        return std::unexpected(std::string(where) + "'s \"" + key + "\" is not a text");
    return it->get<std::string>();
}

std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return text;
}

std::string https_failure_text(HttpsError const& error, char const* what)
{
    switch (error.kind) {
    case HttpsFailure::Refused:
        return std::string("The ") + what + " was to come from an address that is not https.";
    case HttpsFailure::Status:
        return std::string("The download server answered ") + error.text + " for the " + what + ".";
    case HttpsFailure::TooBig:
        return std::string("The ") + what + " is far bigger than expected.";
    case HttpsFailure::Transfer:
        break;
    }
    return std::string("Could not download the ") + what + ": " + one_line(error.text) + ".";
}

std::string system_text(std::error_code const& error) { return error.message(); }

}  // namespace

std::expected<UpdateRecord, std::string> parse_update_manifest(std::string_view text, std::string_view platform_key)
{
    auto json = parse_strict_json(text);
    if (!json)
        return std::unexpected("the manifest is not JSON: " + one_line(json.error()));
    if (!json->is_object())
        return std::unexpected(std::string("the manifest is not an object"));
    UpdateRecord record;
    auto version = string_member(*json, "version", "the manifest");
    if (!version)
        return std::unexpected(version.error());
    if (auto parsed = parse_semver(*version); !parsed)
        return std::unexpected("the manifest's version is not a version: " + parsed.error());
    record.version = *version;
    if (json->contains("notes")) {
        auto notes = string_member(*json, "notes", "the manifest");
        if (!notes)
            return std::unexpected(notes.error());
        record.notes = *notes;
    }
    if (json->contains("pub_date")) {
        auto date = string_member(*json, "pub_date", "the manifest");
        if (!date)
            return std::unexpected(date.error());
        if (!is_rfc3339_date_time(*date))
            return std::unexpected(std::string("the manifest's pub_date is not a date"));
        record.pub_date = *date;
    }
    nlohmann::json const* entry = &*json;
    char const* where = "the manifest";
    if (auto platforms = json->find("platforms"); platforms != json->end()) {
        if (!platforms->is_object())
            return std::unexpected(std::string("the manifest's platforms is not an object"));
        auto mine = platforms->find(std::string(platform_key));
        if (mine == platforms->end() || !mine->is_object())
            return std::unexpected("the manifest has no entry for " + std::string(platform_key));
        entry = &*mine;
        where = "the platform's entry";
    }
    auto url = string_member(*entry, "url", where);
    if (!url)
        return std::unexpected(url.error());
    auto signature = string_member(*entry, "signature", where);
    if (!signature)
        return std::unexpected(signature.error());
    record.url = *url;
    record.signature = *signature;
    return record;
}

bool update_is_newer(std::string_view offered, std::string_view running)
{
    auto const a = parse_semver(offered);
    auto const b = parse_semver(running);
    return a && b && semver_precedence(*a, *b) == std::strong_ordering::greater;
}

std::expected<void, std::string> update_verify(std::string_view public_key_file, UpdateRecord const& record, std::string_view package)
{
    auto signature_file = base64_decode(record.signature);
    if (!signature_file)
        return std::unexpected("the signature is not base64: " + signature_file.error());
    auto comment = minisign_verify(public_key_file, *signature_file, package);
    if (!comment)
        return std::unexpected("the signature does not hold: " + comment.error());
    auto const signed_text = trusted_comment_value(*comment, "version");
    if (!signed_text)
        return std::unexpected(std::string("the signature names no version"));
    auto const signed_version = parse_semver(*signed_text);
    auto const manifest_version = parse_semver(record.version);
    if (!signed_version || !manifest_version || !(*signed_version == *manifest_version))
        return std::unexpected("the signature was made for version " + one_line(std::string(*signed_text)) + ", not "
                               + record.version);
    return {};
}

std::expected<std::optional<DownloadedUpdate>, std::string> download_update(UpdateSource const& source)
{
    auto const https_only = [](url::Url const& address) { return address.scheme() == "https"; };
    auto endpoint = url::parse_url(source.endpoint);
    if (!endpoint || !https_only(*endpoint))
        return std::unexpected(std::string("The update address is not an https address."));
    HttpsGetOptions options {
        .user_agent = source.user_agent,
        .headers = { "Accept: application/json" },
        .byte_limit = kUpdateManifestByteLimit,
        .address_allowed = https_only,
        .routing = source.routing,
    };
    auto manifest_text = https_get(*endpoint, options);
    if (!manifest_text)
        return std::unexpected(https_failure_text(manifest_text.error(), "update manifest"));
    auto record = parse_update_manifest(*manifest_text);
    if (!record)
        return std::unexpected("The update manifest is not valid: " + record.error() + ".");
    if (!update_is_newer(record->version, source.running_version))
        return std::optional<DownloadedUpdate>();

    auto package_address = url::parse_url(record->url);
    if (!package_address || !https_only(*package_address))
        return std::unexpected(std::string("The update was to come from an address that is not https."));
    options.headers = { "Accept: application/octet-stream" };
    options.byte_limit = kUpdatePackageByteLimit;
    auto package = https_get(*package_address, options);
    if (!package)
        return std::unexpected(https_failure_text(package.error(), "update"));
    if (auto verified = update_verify(source.public_key_file, *record, *package); !verified)
        return std::unexpected("The update is not signed as it should be: " + verified.error() + ".");
    return std::optional(DownloadedUpdate { std::move(*record), std::move(*package) });
}

std::expected<void, std::string> check_own_install_folder(fs::path const& install_folder)
{
    if (install_folder.empty())
        return std::unexpected(std::string("the running program's folder is not known"));
    fs::path const marker = install_folder / kInstallMarkerName;
    struct stat status {};
    if (::lstat(marker.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(install_folder.lexically_normal().string() + " is not a folder of Quillmont's own: it has no "
                               + kInstallMarkerName);
    return {};
}

std::expected<void, std::string> install_update_package(std::string_view package, fs::path const& install_folder,
    std::string const& executable_name, ZipLimits const& limits)
{
    // Everything in the install folder goes with the update: only a folder the package made.
    if (auto own = check_own_install_folder(install_folder); !own)
        return std::unexpected(own.error());
    fs::path const folder = install_folder.lexically_normal();
    fs::path const name = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
    fs::path const base = folder.filename().empty() ? folder.parent_path() : folder;
    fs::path const fresh = base.parent_path() / (name.string() + ".new");
    fs::path const old = base.parent_path() / (name.string() + ".old");
    std::error_code ignored;

    auto unpacked = zip_read(package, fresh, limits);
    if (!unpacked) {
        fs::remove_all(fresh, ignored);
        return std::unexpected("the package does not unpack: " + zip_failure_text(unpacked.error()));
    }
    struct stat status {};
    fs::path const executable = fresh / executable_name;
    if (::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !(status.st_mode & S_IXUSR)) {
        fs::remove_all(fresh, ignored);
        return std::unexpected("the package holds no executable " + executable_name);
    }
    // Without the marker the next update would refuse the folder this one makes.
    if (auto marked = check_own_install_folder(fresh); !marked) {
        fs::remove_all(fresh, ignored);
        return std::unexpected(std::string("the package does not carry ") + kInstallMarkerName);
    }
    std::error_code error;
    if (fs::exists(fs::symlink_status(old, ignored))) {
        fs::remove_all(old, error);
        if (error) {
            fs::remove_all(fresh, ignored);
            return std::unexpected("could not clear " + old.string() + ": " + system_text(error));
        }
    }
    fs::rename(base, old, error);
    if (error) {
        fs::remove_all(fresh, ignored);
        return std::unexpected("could not move " + base.string() + " aside: " + system_text(error));
    }
    fs::rename(fresh, base, error);
    if (error) {
        std::string const text = "could not put the new folder in place: " + system_text(error);
        fs::rename(old, base, ignored);
        fs::remove_all(fresh, ignored);
        return std::unexpected(text);
    }
    // The running image was mapped from the old folder; removing its files does not disturb it.
    fs::remove_all(old, ignored);
    return {};
}

std::expected<fs::path, std::string> running_executable()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("cannot find the running program: " + system_text(error));
    return path;
}

std::string restart_into(fs::path const& executable, std::vector<std::string> const& args)
{
    std::vector<char*> argv;
    std::string const program = executable.string();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < args.size(); ++i)
        argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    return "could not start " + program + ": " + std::strerror(errno);
}

}  // namespace quillmont::platform
