/*
 * Checks for, fetches, verifies and installs program updates, and restarts into the result.
 * find_update reads a JSON manifest over https and offers the update only when its semantic
 * version is above the running one. download_update_package fetches the package over https and
 * verifies its minisign signature, whose trusted comment must name the manifest's version.
 * install_update_package checks the install folder against its marker, unpacks into a fresh locked
 * staging folder inside it, tests the new program with --version, then moves old files aside and
 * new ones in, undoing every move on failure. remove_leftover_update_folders clears staging
 * folders left by earlier runs, unless they are locked or hold the only copy of a file.
 */
#include "platform/desktop/updater.h"

#include "platform/ascii.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/minisign.h"
#include "platform/errno_text.h"
#include "platform/files/file_names.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/json/strict_json.h"
#include "platform/log.h"
#include "platform/process/process.h"
#include "platform/semver/semver.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmont::platform {

namespace {

namespace fs = std::filesystem;

// Reads `count` decimal digits from `at` into value; false when they run past the end or any one
// is not a digit. Example: in "2026-01", at 0 with count 4 gives 2026, while at 4 it fails on '-'.
// value may be left partial on failure.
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
    // The year is read before the size test because digits checks its own range. 20 is the
    // shortest valid length: 19 characters of date and time plus a one-letter zone such as Z.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-'
        || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour)
        || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return false;
    // Gregorian rule: 2024 and 2000 are leap years but 2100 is not, so 2100-02-29 is refused.
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int const month_days[] = { 31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // Second 60 is let through for a leap second; hour 24 and month 13 are not.
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || hour > 23 || minute > 59 || second > 60)
        return false;
    std::size_t at = 19;
    // A fraction needs at least one digit: "12:00:00.Z" fails, "12:00:00.5Z" passes.
    if (at < text.size() && text[at] == '.') {
        std::size_t const start = ++at;
        while (at < text.size() && is_ascii_digit(text[at]))
            ++at;
        if (at == start)
            return false;
    }
    std::string_view const zone = text.substr(at);
    if (zone == "Z" || zone == "z")
        return true;
    int zone_hour, zone_minute;
    // The offset must be exactly six characters, sign, hh, colon, mm: "+01:00" passes, while
    // "+0100" and "+1:00" fail.
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, zone_hour) && zone[3] == ':'
           && digits(zone, 4, 2, zone_minute) && zone_hour <= 23 && zone_minute <= 59;
}

// `where` only shapes the error, so a missing key and a non-text value give different messages
// naming the manifest or the platform's entry.
std::expected<std::string, std::string> string_member(nlohmann::json const& object, char const* key, char const* where)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::unexpected(std::string(where) + " has no \"" + key + "\"");
    if (!it->is_string())
        return std::unexpected(std::string(where) + "'s \"" + key + "\" is not a text");
    return it->get<std::string>();
}

// Keeps text from outside, such as server errors, on one line of a message by turning CR, LF and
// tab into spaces.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return text;
}

// Only Transfer failures fall through to the generic message that carries the transfer's own text.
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

// The lines of `text`; a last line end ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text)
{
    // Example: "h\na\n" gives h and a; "h\n\na" gives h, an empty line and a; an empty text gives
    // no lines. A CR before an LF stays in the line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The names of a relative path, "/" between them; "a//b" and "/a" hold an empty one.
std::vector<std::string_view> split_names(std::string_view path)
{
    // Always yields at least one name: "" gives one empty name, and "a/" gives a followed by an
    // empty name.
    std::vector<std::string_view> names;
    for (;;) {
        auto const end = path.find('/');
        names.push_back(path.substr(0, end));
        if (end == std::string_view::npos)
            return names;
        path = path.substr(end + 1);
    }
}

}  // namespace

std::expected<UpdateRecord, std::string> parse_update_manifest(std::string_view text, std::string_view platform_key)
{
    // parse_strict_json's own rules decide what counts as JSON; its error is kept on one line.
    auto json = parse_strict_json(text);
    if (!json)
        return std::unexpected("the manifest is not JSON: " + one_line(json.error()));
    if (!json->is_object())
        return std::unexpected(std::string("the manifest is not an object"));
    UpdateRecord record;
    auto version = string_member(*json, "version", "the manifest");
    if (!version)
        return std::unexpected(version.error());
    // The version is kept as the text given, once that text parses as a semantic version.
    if (auto parsed = parse_semver(*version); !parsed)
        return std::unexpected("the manifest's version is not a version: " + parsed.error());
    record.version = *version;
    // notes and pub_date are optional, but when present they must be text, and pub_date must also
    // be an RFC 3339 date-time.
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
    // With a platforms object, url and signature come only from the entry under platform_key, and
    // any top-level ones are ignored; without it they come from the top level. A missing or
    // non-object entry for this platform fails.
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

// False when either side does not parse, and false for equal versions; by semantic-version
// precedence, 1.2.0 is newer than 1.2.0-beta.1.
bool update_is_newer(std::string_view offered, std::string_view running)
{
    auto const a = parse_semver(offered);
    auto const b = parse_semver(running);
    return a && b && semver_precedence(*a, *b) == std::strong_ordering::greater;
}

std::expected<void, std::string> update_verify(std::string_view public_key_file, UpdateRecord const& record, std::string_view package)
{
    // The manifest's signature field holds the whole minisign signature file, base64 encoded.
    auto signature_file = base64_decode(record.signature);
    if (!signature_file)
        return std::unexpected("the signature is not base64: " + signature_file.error());
    auto comment = minisign_verify(public_key_file, *signature_file, package);
    if (!comment)
        return std::unexpected("the signature does not hold: " + comment.error());
    // The signed version ties the package to the manifest: a package signed for 1.1.0 is refused
    // under a manifest that says 1.2.0, even though the signature itself holds.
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

namespace {

// Used on the first address and as address_allowed, so https_get checks with it each address it is
// handed.
bool https_only(url::Url const& address) { return address.scheme() == "https"; }

// The Accept header and the byte limit differ between the manifest fetch and the package fetch;
// user agent and routing come from the source.
HttpsGetOptions update_get_options(UpdateSource const& source, char const* accept, std::uint64_t byte_limit)
{
    return HttpsGetOptions {
        .user_agent = source.user_agent,
        .headers = { std::string("Accept: ") + accept },
        .byte_limit = byte_limit,
        .address_allowed = https_only,
        .routing = source.routing,
    };
}

}  // namespace

std::expected<std::optional<UpdateRecord>, std::string> find_update(UpdateSource const& source)
{
    auto endpoint = url::parse_url(source.endpoint);
    if (!endpoint || !https_only(*endpoint))
        return std::unexpected(std::string("The update address is not an https address."));
    auto manifest_text = https_get(*endpoint, update_get_options(source, "application/json", kUpdateManifestByteLimit));
    if (!manifest_text)
        return std::unexpected(https_failure_text(manifest_text.error(), "update manifest"));
    auto record = parse_update_manifest(*manifest_text);
    if (!record)
        return std::unexpected("The update manifest is not valid: " + record.error() + ".");
    // An unparsable running version also yields no update, because update_is_newer is then false.
    if (!update_is_newer(record->version, source.running_version))
        return std::optional<UpdateRecord>();
    return std::optional(std::move(*record));
}

std::expected<std::string, PackageFailure> download_update_package(UpdateSource const& source, UpdateRecord const& record)
{
    auto package_address = url::parse_url(record.url);
    if (!package_address || !https_only(*package_address))
        return std::unexpected(PackageFailure { "The update was to come from an address that is not https.", true });
    auto package = https_get(*package_address, update_get_options(source, "application/octet-stream", kUpdatePackageByteLimit));
    if (!package) {
        auto const kind = package.error().kind;
        // The flag is set for a non-https address, an oversized answer and a bad signature, and it
        // is clear for server statuses and transfer failures.
        return std::unexpected(PackageFailure { https_failure_text(package.error(), "update"),
            kind == HttpsFailure::Refused || kind == HttpsFailure::TooBig });
    }
    if (auto verified = update_verify(source.public_key_file, record, *package); !verified)
        return std::unexpected(PackageFailure { "The update is not signed as it should be: " + verified.error() + ".", true });
    return std::move(*package);
}

std::string install_marker_text(std::vector<std::string> files)
{
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::string text = std::string(kInstallMarkerHeader) + "\n";
    for (auto const& file : files)
        text += file + "\n";
    return text;
}

std::expected<std::optional<std::vector<std::string>>, std::string> parse_install_marker(std::string_view text)
{
    auto lines = split_lines(text);
    // A first line other than the header marks an older marker that lists nothing: the result is
    // an empty optional, not an error.
    if (lines.empty() || lines.front() != kInstallMarkerHeader)
        return std::optional<std::vector<std::string>>();
    std::vector<std::string> files;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view const line = lines[i];
        auto const names = split_names(line);
        // A single name that fails safe_file_name refuses the whole marker, not just that line.
        if (!std::all_of(names.begin(), names.end(), [](std::string_view name) { return safe_file_name(name); }))
            return std::unexpected("the install marker lists \"" + one_line(std::string(line))
                                   + "\", which is not a file inside the folder");
        files.emplace_back(line);
    }
    return std::optional(std::move(files));
}

namespace {

// How a path below the install folder stands, seen without following any link.
enum class OnDisk { Absent, File, Folder, Link, Other, BehindLink, BehindFile, Unreadable };

// Walks the path one name at a time with lstat, so no link is followed. Example for "lib/a.so":
// lib as a link gives BehindLink, lib as a regular file gives BehindFile, a missing lib gives
// Absent, and a regular a.so gives File.
OnDisk entry_on_disk(fs::path const& folder, std::string_view relative)
{
    fs::path path = folder;
    auto const names = split_names(relative);
    for (std::size_t i = 0; i < names.size(); ++i) {
        path /= std::string(names[i]);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return errno == ENOENT ? OnDisk::Absent : OnDisk::Unreadable;
        bool const last = i + 1 == names.size();
        if (S_ISLNK(status.st_mode))
            return last ? OnDisk::Link : OnDisk::BehindLink;
        if (last)
            return S_ISREG(status.st_mode) ? OnDisk::File : S_ISDIR(status.st_mode) ? OnDisk::Folder : OnDisk::Other;
        if (!S_ISDIR(status.st_mode))
            return OnDisk::BehindFile;
    }
    return OnDisk::Other;
}

// Why a listed file may not be replaced, or nothing when it may (a file, or gone).
std::optional<std::string> listed_file_problem(fs::path const& folder, std::string const& file)
{
    auto const quoted = "the install marker lists \"" + one_line(file) + "\", which ";
    switch (entry_on_disk(folder, file)) {
    case OnDisk::Absent:
    case OnDisk::File:
        return std::nullopt;
    case OnDisk::Link:
        return quoted + "is a link";
    case OnDisk::BehindLink:
        return quoted + "leads through a link";
    case OnDisk::Folder:
    case OnDisk::Other:
    case OnDisk::BehindFile:
        return quoted + "is not a file";
    // Unreadable covers every lstat failure other than ENOENT.
    case OnDisk::Unreadable:
        break;
    }
    return quoted + "cannot be looked at";
}

std::string folder_text(fs::path const& folder) { return folder.lexically_normal().string(); }

// The files the folder's marker lists (none for an older marker), each one a file or gone.
std::expected<std::optional<std::vector<std::string>>, std::string> read_install_listing(fs::path const& install_folder)
{
    if (install_folder.empty())
        return std::unexpected(std::string("the running program's folder is not known"));
    fs::path const marker = install_folder / kInstallMarkerName;
    struct stat status {};
    // lstat is used, so a marker that is a link is refused just like a missing one.
    if (::lstat(marker.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(folder_text(install_folder) + " is not a folder of Quillmont's own: it has no " + kInstallMarkerName);
    // The size is checked before the read, so an oversized marker is never loaded.
    if (static_cast<std::uint64_t>(status.st_size) > kInstallMarkerByteLimit)
        return std::unexpected(folder_text(install_folder) + ": the install marker is far bigger than a list of files");
    auto text = read_whole(marker);
    // read_whole reports either an error, whose system text joins the message, or an empty result,
    // which adds no further text.
    if (!text || !*text)
        return std::unexpected(folder_text(install_folder) + ": the install marker cannot be read"
                               + (text ? std::string() : ": " + text.error().system_text));
    auto listing = parse_install_marker(**text);
    if (!listing)
        return std::unexpected(folder_text(install_folder) + ": " + listing.error());
    // Only a listing is checked file by file; an older marker has nothing to check here.
    if (*listing)
        for (auto const& file : **listing)
            if (auto problem = listed_file_problem(install_folder, file))
                return std::unexpected(folder_text(install_folder) + ": " + *problem);
    return listing;
}

// Under an older marker that lists nothing: the files the folder holds, when every one is a file
// the package brings and every folder leads to one; else why not.
std::expected<std::set<std::string>, std::string> files_of_an_older_install(fs::path const& install_folder,
    std::set<std::string> const& brings)
{
    auto const refused = [&](std::string const& what) {
        return std::unexpected(folder_text(install_folder) + ": the install marker lists no files, and the folder holds " + what
                               + ", which the update does not bring");
    };
    std::set<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(install_folder, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::string const relative = walk->path().lexically_relative(install_folder).generic_string();
        // symlink_status does not follow links, so a link is neither a folder nor a regular file
        // and is refused below.
        auto const kind = walk->symlink_status(error);
        if (error)
            break;
        if (fs::is_directory(kind)) {
            // lower_bound finds the first brought path at or after "lib/", and the folder passes
            // only if that path starts with it. Example: with app and lib/a.so brought, folder lib
            // passes and folder doc is refused.
            auto const below = brings.lower_bound(relative + "/");
            if (below == brings.end() || !below->starts_with(relative + "/"))
                return refused(relative);
            continue;
        }
        // Any other entry must be a regular file that the package brings; the marker passes,
        // because install_update_package requires the package to bring it.
        if (!fs::is_regular_file(kind) || !brings.contains(relative))
            return refused(relative);
        found.insert(relative);
    }
    if (error)
        return std::unexpected(folder_text(install_folder) + " cannot be looked through: " + system_text(error));
    return found;
}

// Each folder of `relative` below `root`, made when missing; the ones made are added to `made`.
std::expected<void, std::string> make_parent_folders(fs::path const& root, std::string const& relative, std::vector<fs::path>& made)
{
    // Every name but the last is a folder. An existing folder is fine; only the folders this call
    // made are recorded, shallowest first.
    auto const names = split_names(relative);
    fs::path path = root;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        path /= std::string(names[i]);
        if (::mkdir(path.c_str(), 0755) == 0)
            made.push_back(path);
        else if (errno != EEXIST)
            return std::unexpected("could not make the folder " + path.string() + ": " + std::strerror(errno));
    }
    return {};
}

// The files of an update being put in place, and how to undo it.
class FileSwap {
public:
    // Both paths lie on one filesystem, because staging is made inside the folder, so each rename
    // moves the file rather than copying it.
    FileSwap(fs::path folder, fs::path staging) : m_folder(std::move(folder)), m_staging(std::move(staging)) { }

    // Moves a file of the folder into the staging folder's "old".
    std::expected<void, std::string> move_out(std::string const& file)
    {
        if (auto made = make_parent_folders(m_staging / "old", file, m_made_in_staging); !made)
            return made;
        if (::rename((m_folder / file).c_str(), (m_staging / "old" / file).c_str()) != 0)
            return std::unexpected("could not move " + (m_folder / file).string() + " aside: " + std::strerror(errno));
        // Recorded only after the rename succeeds, so undo touches only the files that actually
        // moved.
        m_moved_out.push_back(file);
        return {};
    }

    // Moves a file of the staging folder's "new" into the folder.
    std::expected<void, std::string> move_in(std::string const& file)
    {
        if (auto made = make_parent_folders(m_folder, file, m_made_in_folder); !made)
            return made;
        if (::rename((m_staging / "new" / file).c_str(), (m_folder / file).c_str()) != 0)
            return std::unexpected("could not put " + (m_folder / file).string() + " in place: " + std::strerror(errno));
        m_moved_in.push_back(file);
        return {};
    }

    // Every move undone, in reverse, and the folders it made removed.
    void undo()
    {
        for (auto it = m_moved_in.rbegin(); it != m_moved_in.rend(); ++it)
            ::rename((m_folder / *it).c_str(), (m_staging / "new" / *it).c_str());
        for (auto it = m_made_in_folder.rbegin(); it != m_made_in_folder.rend(); ++it)
            ::rmdir(it->c_str());
        for (auto it = m_moved_out.rbegin(); it != m_moved_out.rend(); ++it)
            ::rename((m_staging / "old" / *it).c_str(), (m_folder / *it).c_str());
        m_moved_in.clear();
        m_made_in_folder.clear();
        m_moved_out.clear();
    }

private:
    fs::path m_folder;
    fs::path m_staging;
    std::vector<std::string> m_moved_out;
    std::vector<std::string> m_moved_in;
    std::vector<fs::path> m_made_in_folder;
    std::vector<fs::path> m_made_in_staging;
};

// The folders above `file` below `root` that hold nothing any more, removed deepest first;
// rmdir removes only an empty folder, so nothing else can go with them.
void remove_emptied_folders(fs::path const& root, std::string const& file)
{
    fs::path folder = (root / file).parent_path();
    // Example: for lib/x/a.so it tries root/lib/x and then root/lib, stopping at root or at the
    // first folder that is not empty.
    while (folder != root && folder.string().size() > root.string().size() && ::rmdir(folder.c_str()) == 0)
        folder = folder.parent_path();
}

// A program of the package that the unpack made executable takes the permission bits of the
// program it replaces: the unpack keeps only the archive's owner execute bit and the umask gives
// the rest, so a program that its first install left for every user to run was left for its
// owner alone.
std::expected<void, std::string> keep_program_modes(fs::path const& staged, fs::path const& in_place)
{
    struct stat now {};
    struct stat before {};
    // Nothing changes unless both the staged program and the present one are regular files with
    // the owner execute bit.
    if (::lstat(staged.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !(now.st_mode & S_IXUSR))
        return {};
    if (::lstat(in_place.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || !(before.st_mode & S_IXUSR))
        return {};
    // Only the permission bits are copied. Example: with the old program at 0755 and the staged
    // one at 0700, the staged one becomes 0755.
    if (::chmod(staged.c_str(), before.st_mode & 0777) != 0)
        return std::unexpected(errno_text("could not give " + staged.string() + " the modes of " + in_place.string()));
    return {};
}

// The first line of a program's output, one line of valid UTF-8, for the log.
std::string first_line_of(std::string const& output)
{
    // Invalid UTF-8 is replaced, and tabs and CRs become spaces.
    return one_line(utf8_with_replacement(output.substr(0, output.find('\n'))));
}

// Why the package's program, unpacked at `staged`, is not one this machine can run as the
// program: it must start and answer --version with `answer`. Run as scripts/package.sh ran it
// when the package was made, with this process's environment.
std::optional<std::string> staged_program_problem(fs::path const& staged, std::string const& name, std::string const& answer)
{
    RunOptions options;
    // Each output stream is capped at 512 bytes; only the first line of each is used below.
    options.time_limit = kProgramAnswerLimit;
    options.stdout_limit = { .max_bytes = 512 };
    options.stderr_limit = { .max_bytes = 512 };
    std::string const program = "the package's " + name;
    auto const ran = run_process({ staged.string(), "--version" }, options);
    if (!ran) {
        // The error names the hidden folder, which is gone by the time anyone reads the log.
        std::string why = ran.error();
        // Only the prefix naming the staged path is dropped; any other error text is kept whole.
        if (std::string const prefix = "cannot start " + staged.string() + ": "; why.starts_with(prefix))
            why.erase(0, prefix.size());
        // The file is there: what is missing is the interpreter or loader it names.
        if (why == errno_message(ENOENT))
            why += " (the interpreter or loader it names is missing)";
        return program + " does not start here: " + why;
    }
    if (ran->timed_out)
        return program + " did not answer --version within " + std::to_string(kProgramAnswerLimit.count() / 1000) + " s";
    std::string const said = ran->err.text.empty() ? std::string() : ": " + first_line_of(ran->err.text);
    // No exit code means the process was ended by a signal.
    if (!ran->exit_code)
        return program + " was ended by signal " + std::to_string(ran->signal) + " when asked its version" + said;
    if (*ran->exit_code != 0)
        return program + " ended with status " + std::to_string(*ran->exit_code) + " when asked its version" + said;
    std::string const answered = first_line_of(ran->out.text);
    // The first line of stdout is compared exactly. The first line of stderr is appended only to
    // the signal and status messages.
    if (answered != answer)
        return program + " answered \"" + answered + "\" when asked its version, not \"" + answer + "\"";
    return std::nullopt;
}

// A name as mkdtemp makes it from kUpdateStagingPrefix: six letters or digits after it.
bool is_staging_name(std::string_view name)
{
    std::string_view const prefix = kUpdateStagingPrefix;
    // Example: the prefix followed by a1B2c3 matches; followed by abc, or by six characters that
    // include a dot, it does not.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
        [](char c) { return is_ascii_alphanumeric(c); });
}

// A file moved aside into the staging folder's "old" whose place in the folder is empty: the run
// ended while the files moved, and this is the only copy left.
std::optional<std::string> stranded_old_file(fs::path const& folder, fs::path const& staging)
{
    std::error_code error;
    fs::path const old = staging / "old";
    fs::recursive_directory_iterator walk(old, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        // Folders are skipped, and so are entries whose type cannot be read.
        if (walk->is_directory(error) || error)
            continue;
        std::string const relative = walk->path().lexically_relative(old).generic_string();
        // Example: a run cut off after app was moved to old but before the new app moved in leaves
        // no app in the folder, so this returns app.
        if (entry_on_disk(folder, relative) == OnDisk::Absent)
            return relative;
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> remove_leftover_update_folders(fs::path const& install_folder)
{
    std::vector<fs::path> removed;
    // An empty folder path removes nothing.
    if (install_folder.empty())
        return removed;
    fs::path const folder = install_folder.lexically_normal();
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        fs::path const path = it->path();
        // Only direct children with a staging-style name are considered.
        if (!is_staging_name(path.filename().string()))
            continue;
        // Opened without following a link, and judged by what was opened.
        UniqueFd const fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        // Skipped unless it opened as a real folder owned by this process's effective user.
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid())
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // an install under way holds it
        // The lock stays held through the check and the removal, since fd lives until the end of
        // the iteration.
        if (auto stranded = stranded_old_file(folder, path)) {
            log("kept " + path.string() + ", left by an update that was cut off: it holds the only copy of " + one_line(*stranded));
            continue;
        }
        std::error_code removing;
        // A removal error is logged and the folder is not reported, so removed holds only folders
        // that are fully gone.
        fs::remove_all(path, removing);
        if (removing) {
            log("could not remove " + path.string() + ", left by an unfinished update: " + removing.message());
            continue;
        }
        log("removed " + path.string() + ", left by an unfinished update");
        removed.push_back(path);
    }
    return removed;
}

// Runs the same marker and listed-file checks that install_update_package starts with, then drops
// the listing.
std::expected<void, std::string> check_own_install_folder(fs::path const& install_folder)
{
    auto listing = read_install_listing(install_folder);
    if (!listing)
        return std::unexpected(listing.error());
    return {};
}

std::expected<void, std::string> install_update_package(std::string_view package, fs::path const& install_folder,
    std::string const& executable_name, std::string const& version_answer, std::function<bool()> const& stopped, ZipLimits const& limits)
{
    auto listing = read_install_listing(install_folder);
    if (!listing)
        return std::unexpected(listing.error());
    fs::path const folder = install_folder.lexically_normal();
    // zip_plan inspects the package without writing. Each file's components are joined with '/'
    // into the same relative form the marker uses.
    auto plan = zip_plan(package, limits);
    if (!plan)
        return std::unexpected("the package does not unpack: " + zip_failure_text(plan.error()));
    std::set<std::string> brings;
    bool executable = false;
    for (auto const& file : plan->files) {
        std::string relative;
        for (auto const& name : file.components)
            relative += (relative.empty() ? "" : "/") + name;
        // Only a top-level file with the executable's name counts, and its owner execute bit
        // decides the result.
        if (file.components.size() == 1 && file.components[0] == executable_name)
            executable = file.owner_execute;
        brings.insert(std::move(relative));
    }
    if (!executable)
        return std::unexpected("the package holds no executable " + executable_name);
    // Without the marker, a person who unpacked the package could never update the folder.
    if (!brings.contains(kInstallMarkerName))
        return std::unexpected(std::string("the package does not carry ") + kInstallMarkerName);

    std::set<std::string> owned;
    // The marker is added to the files the listing names, so it too is moved aside and replaced.
    if (*listing) {
        owned.insert((*listing)->begin(), (*listing)->end());
        owned.insert(kInstallMarkerName);
    } else {
        // Without a listing, every present file counts as owned, and files_of_an_older_install has
        // already refused any entry the package does not bring.
        auto found = files_of_an_older_install(folder, brings);
        if (!found)
            return std::unexpected(found.error());
        owned = std::move(*found);
    }
    // A file the package brings but the folder does not own must be absent. Example: a notes.txt
    // put there by hand and now brought by the package stops the install. A link, a folder, any
    // other entry or an unreadable one falls to default.
    for (auto const& file : brings) {
        if (owned.contains(file))
            continue;
        switch (entry_on_disk(folder, file)) {
        case OnDisk::Absent:
            continue;
        case OnDisk::BehindLink:
            return std::unexpected(folder_text(folder) + ": the update's " + file + " would be written through a link");
        case OnDisk::BehindFile:
            return std::unexpected(folder_text(folder) + ": a file stands where the update's " + file + " needs a folder");
        default:
            return std::unexpected(folder_text(folder) + ": it holds " + file
                                   + ", which its package did not put there and the update would replace");
        }
    }

    // A fresh name of its own, so that nothing already in the folder is ever taken for it.
    std::string pattern = (folder / (std::string(kUpdateStagingPrefix) + "XXXXXX")).string();
    // mkdtemp rewrites the XXXXXX in pattern in place and makes a folder that only its owner can
    // use.
    if (!::mkdtemp(pattern.data()))
        return std::unexpected("could not make a folder in " + folder_text(folder) + ": " + std::strerror(errno));
    fs::path const staging = pattern;
    std::error_code ignored;
    // Every failure from here on removes the staging folder, ignoring any errors in doing so.
    auto const fail = [&](std::string const& text) {
        fs::remove_all(staging, ignored);
        return std::unexpected(text);
    };
    // Held until the install returns: a later start clearing what earlier runs left never takes
    // the folder of an install under way.
    UniqueFd const held(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // This is the same non-blocking flock that remove_leftover_update_folders tries, so a start
    // running alongside this install skips the folder.
    if (held.get() < 0 || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
        return fail("could not hold " + staging.string() + ": " + std::strerror(errno));
    if (auto unpacked = zip_read(package, staging / "new", limits, stopped); !unpacked)
        return fail("the package does not unpack: " + zip_failure_text(unpacked.error()));
    fs::path const staged_program = staging / "new" / executable_name;
    // Done before the test run, so the program is tested with the modes it will keep.
    if (auto kept = keep_program_modes(staged_program, folder / executable_name); !kept)
        return fail(kept.error());
    // While the old program is still in place: once it is gone, a new one that cannot run here
    // would leave nothing that starts.
    if (auto problem = staged_program_problem(staged_program, executable_name, version_answer))
        return fail(*problem);
    // The last point where stopped is asked; after it, the swap runs to its end or is undone.
    if (stopped && stopped())
        return fail(std::string("the install was stopped before anything was changed"));
    // old is made only now, after every check that can refuse the install.
    if (::mkdir((staging / "old").c_str(), 0700) != 0)
        return fail("could not make a folder in " + staging.string() + ": " + std::strerror(errno));
    std::vector<std::string> const new_files(brings.begin(), brings.end());
    // The package's own marker in new is overwritten with a list of every file the package brings.
    // It is written before the swap, so it moves in with the rest.
    if (auto marker = write_file_whole(staging / "new" / kInstallMarkerName, install_marker_text(new_files)); !marker)
        return fail("could not write the install marker: " + marker.error());

    FileSwap swap(folder, staging);
    // Owned files that are already gone are skipped; the set is walked in sorted order.
    for (auto const& file : owned) {
        if (entry_on_disk(folder, file) == OnDisk::Absent)
            continue;
        if (auto moved = swap.move_out(file); !moved) {
            // undo restores the folder before fail removes the staging folder, so no old file is
            // lost along with it.
            swap.undo();
            return fail(moved.error());
        }
    }
    for (auto const& file : new_files) {
        if (auto moved = swap.move_in(file); !moved) {
            swap.undo();
            return fail(moved.error());
        }
    }
    // The running image was mapped from the old executable; removing it does not disturb it.
    fs::remove_all(staging, ignored);
    // Files owned before but not brought now were moved out and deleted with staging, and their
    // emptied folders are removed too.
    for (auto const& file : owned)
        if (!brings.contains(file))
            remove_emptied_folders(folder, file);
    return {};
}

std::expected<fs::path, std::string> running_executable()
{
    std::error_code error;
    // On Linux, /proc/self/exe links to the running executable's file.
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected("cannot find the running program: " + system_text(error));
    return path;
}

std::string restart_into(fs::path const& executable, std::vector<std::string> const& args)
{
    std::vector<char*> argv;
    std::string const program = executable.string();
    // argv[0] becomes the executable's path and args[0] is dropped; the remaining args pass
    // through, and execv keeps the environment.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < args.size(); ++i)
        argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    // Flushes every stdio output stream, because buffered output would be lost when the image is
    // replaced.
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails; errno says why.
    return "could not start " + program + ": " + std::strerror(errno);
}

}  // namespace quillmont::platform
