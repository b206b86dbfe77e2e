/*
 * Downloads, checks and installs a kit release under root. kit_install_or_update runs the steps in
 * a fixed order: it tidies leftovers, reads the manifest, and stops when the installed commit is
 * the offered one. Otherwise it downloads the archive and checks its minisign signature against
 * the release key and the installed signing time. It then unpacks into kit.new, carries over the
 * person's folders, renames kit to kit.old and kit.new to kit, and runs setup. When setup fails on
 * an update, the old kit goes back. The caller's State gets checked_at once the manifest is read,
 * and the commit, dates and signing time only after setup succeeds.
 */
#include "kit/install.h"

#include "kit/downloads.h"
#include "kit/python.h"
#include "platform/ascii.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/minisign.h"
#include "platform/files/read_whole.h"
#include "platform/json/strict_json.h"
#include "platform/url/url.h"
#include "platform/utf8.h"

#include <charconv>
#include <functional>

namespace quillmont::kit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_commit_sha(std::string_view text)
{
    // Exactly 40 lower-case hexadecimal digits; an upper-case digit is refused.
    if (text.size() != 40)
        return false;
    for (char c : text)
        if (!platform::is_ascii_lower_hex_digit(c))
            return false;
    return true;
}

void remove_folder(fs::path const& folder)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A read failure and a missing file both give none, so two unreadable requirements files compare
// equal.
std::optional<std::string> read_optional_bytes(fs::path const& file)
{
    auto bytes = platform::read_whole(file);
    if (!bytes || !*bytes)
        return std::nullopt;
    return std::move(**bytes);
}

}  // namespace

// The key must sit under an "updater" object as "pubkey". An all-white value counts as no key. The
// text is returned untrimmed; base64_text trims it before decoding.
std::expected<std::string, std::string> release_key(json const& plugin_settings)
{
    auto const updater = plugin_settings.find("updater");
    if (updater == plugin_settings.end() || !updater->is_object())
        return std::unexpected(std::string(kNoReleaseKeyText));
    auto const key = updater->find("pubkey");
    if (key == updater->end() || !key->is_string() || platform::trim_ascii_white(key->get_ref<std::string const&>()).empty())
        return std::unexpected(std::string(kNoReleaseKeyText));
    return key->get<std::string>();
}

// The minisign key and signature files are text, so bytes that decode but are not UTF-8 are
// refused along with bad base64.
std::optional<std::string> base64_text(std::string_view text)
{
    auto decoded = platform::base64_decode(platform::trim_ascii_white(text));
    if (!decoded || !platform::is_valid_utf8(*decoded))
        return std::nullopt;
    return std::move(*decoded);
}

// Accepts at most 40 bytes of letters, digits and "-:+.". "12:30:00+01:00" passes; a text with a
// space, or one of 41 bytes, gives none.
std::optional<std::string> clean_commit_date(json const* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    auto const& text = value->get_ref<std::string const&>();
    if (text.size() > 40)
        return std::nullopt;
    for (char c : text) {
        bool const fits = platform::is_ascii_alphanumeric(c) || c == '-' || c == ':' || c == '+' || c == '.';
        if (!fits)
            return std::nullopt;
    }
    return text;
}

std::expected<KitManifest, std::string> read_kit_manifest(std::string_view body)
{
    // The body is parsed with the manifest's own byte cap; any parse failure gives one fixed text.
    auto const read = platform::parse_outside_json(body, kManifestByteLimit);
    if (!read)
        return std::unexpected(std::string("the release manifest could not be read"));
    auto const& parsed = *read;
    auto const member = [&](char const* key) -> json const* {
        auto it = parsed.find(key);
        return it == parsed.end() ? nullptr : &*it;
    };
    KitManifest manifest;
    // A manifest that is not an object leaves sha null and is reported as naming no commit.
    auto const* sha = parsed.is_object() ? member("sha") : nullptr;
    if (!sha || !sha->is_string() || !is_commit_sha(sha->get_ref<std::string const&>()))
        return std::unexpected(std::string("the release manifest names no commit"));
    manifest.sha = sha->get<std::string>();
    auto const* address = member("url");
    if (!address || !address->is_string())
        return std::unexpected(std::string("the release manifest has no download address"));
    manifest.url = address->get<std::string>();
    auto const parsed_url = url::parse_url(manifest.url);
    // The url must equal, byte for byte, the address built from the manifest's own sha, so a
    // manifest cannot name one commit and point at another archive. The parse and kit_url_allowed
    // are required as well.
    if (manifest.url != kit_release_address(manifest.sha) || !parsed_url || !kit_url_allowed(*parsed_url))
        return std::unexpected(std::string("the release manifest points at an address that is not allowed"));
    auto const* signature = member("signature");
    // The signature is trimmed and must be between 1 and 4,096 bytes.
    auto const signature_text = signature && signature->is_string() ? platform::trim_ascii_white(signature->get_ref<std::string const&>()) : "";
    if (signature_text.empty() || signature_text.size() > 4'096)
        return std::unexpected(std::string("the release manifest has no signature"));
    manifest.signature = std::string(signature_text);
    // A missing or badly formed date becomes an empty text; it does not refuse the manifest.
    manifest.commit_date = clean_commit_date(member("commit_date")).value_or("");
    return manifest;
}

// Only one optional leading "+" is allowed, and then ASCII digits only. "+1700" gives 1700; "",
// "+" and "-5" give none. 18446744073709551616 is past 64 bits, so from_chars reports out of range
// and the result is none.
std::optional<std::uint64_t> read_timestamp(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The steps run in this order: decode and parse the key, decode and parse the signature, verify
// the archive bytes, require a trusted-comment field "file:vry-<sha>.zip", then read its
// timestamp. A decode failure is folded into the same fixed text as a parse failure.
std::expected<std::uint64_t, std::string> check_kit_signature(std::string_view release_key_text, std::string_view signature_text,
    std::string_view sha, std::string_view archive)
{
    auto const key_file = base64_text(release_key_text);
    auto const key = key_file ? platform::parse_minisign_public_key(*key_file)
                              : std::expected<platform::MinisignPublicKey, std::string>(std::unexpected(std::string()));
    if (!key)
        return std::unexpected(std::string("the app's release key could not be read"));
    auto const signature_file = base64_text(signature_text);
    auto const signature = signature_file ? platform::parse_minisign_signature(*signature_file)
                                          : std::expected<platform::MinisignSignature, std::string>(std::unexpected(std::string()));
    if (!signature)
        return std::unexpected(std::string("the signature could not be read"));
    auto const comment = platform::minisign_verify(*key, *signature, archive);
    if (!comment)
        return std::unexpected("the signature does not match (" + comment.error() + ")");
    std::string const file_field = "file:vry-" + std::string(sha) + ".zip";
    bool names_this_release = false;
    // Any one matching field is enough; later fields cannot undo a match.
    for (auto const field : platform::trusted_comment_fields(*comment))
        names_this_release = names_this_release || field == file_field;
    if (!names_this_release)
        return std::unexpected(std::string("the signature is for a different release"));
    auto const stamp = platform::trusted_comment_value(*comment, "timestamp");
    auto const signed_at = stamp ? read_timestamp(*stamp) : std::nullopt;
    if (!signed_at)
        return std::unexpected(std::string("the signature carries no signing time"));
    return *signed_at;
}

bool offered_is_older(std::optional<std::uint64_t> installed_signed_at, bool installed, std::uint64_t offered)
{
    // Refuses only when a kit is installed and its signing time is known. Installed at 200 and
    // offered 150 is refused; offered 200 is allowed, because an equal time is not older.
    return installed_signed_at && installed && offered < *installed_signed_at;
}

bool setup_needs_dependencies(bool update, std::optional<std::string> const& old_requirements,
    std::optional<std::string> const& new_requirements)
{
    // A first install always installs the dependencies. An update does so only when
    // requirements.txt differs, and two absent files count as equal.
    return !update || old_requirements != new_requirements;
}

std::string kit_unpack_text(platform::ZipFailure const& failure)
{
    using platform::ZipProblem;
    switch (failure.problem) {
    case ZipProblem::NotAZip:
        return "The kit download is not a zip.";
    case ZipProblem::Damaged:
        return "The kit download is damaged.";
    case ZipProblem::UnreadableName:
        return "The kit download holds a file with an unreadable name.";
    case ZipProblem::UnexpectedEntry:
    case ZipProblem::RepeatedName:
        return "The kit download holds an unexpected entry (" + failure.name + ").";
    case ZipProblem::UnsafePath:
        return failure.name.empty() ? std::string("The kit download holds an unsafe path.")
                                    : "The kit download holds an unsafe path (" + failure.name + ").";
    case ZipProblem::NotLaidOut:
        return kNotLaidOutText;
    case ZipProblem::TooBig:
        return "The kit download is far bigger than expected.";
    case ZipProblem::Empty:
        return "The kit download is empty.";
    case ZipProblem::CannotClear:
        return "Could not clear " + failure.name + ": " + failure.detail;
    case ZipProblem::CannotCreate:
        return failure.detail;
    case ZipProblem::NotWhatItSays:
        return "The kit download is not what it says it is.";
    case ZipProblem::Stopped:  // the kit's unpack is never given a stop
        break;
    }
    // Stopped, and any problem not listed, ends as the damaged-download text.
    return "The kit download is damaged.";
}

std::expected<std::size_t, std::string> kit_unpack(std::string_view archive, fs::path const& kit_new)
{
    // On success the answer is the count of files written into kit_new.
    auto const unpacked = platform::zip_read(archive, kit_new, kKitZipLimits);
    if (!unpacked)
        return std::unexpected(kit_unpack_text(unpacked.error()));
    return unpacked->files;
}

// Copies the person's files into the staged kit. A source that is absent or not a real folder is a
// success with nothing copied. Links and other special entries inside are skipped. Sub-folders are
// copied recursively.
std::expected<void, std::error_code> copy_dir(fs::path const& source, fs::path const& target)
{
    std::error_code error;
    // A link named like a carried-over folder is not followed: it could point anywhere.
    if (!fs::is_directory(fs::symlink_status(source, error)))
        return {};
    fs::create_directories(target, error);
    if (error)
        return std::unexpected(error);
    fs::directory_iterator entries(source, error);
    if (error)
        return std::unexpected(error);
    // increment(error): a folder changed or unreadable while it is read is a failure to report,
    // where ++ would throw.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return std::unexpected(error);
        auto const& entry = *entries;
        auto const status = entry.symlink_status(error);
        if (error)
            return std::unexpected(error);
        auto const to = target / entry.path().filename();
        if (fs::is_directory(status)) {
            if (auto copied = copy_dir(entry.path(), to); !copied)
                return copied;
        } else if (fs::is_regular_file(status)) {
            // A file the new kit already has under that name is kept, and the person's copy of it
            // is not carried over.
            if (exists_no_follow(to))
                continue;
            fs::copy_file(entry.path(), to, fs::copy_options::none, error);
            if (error)
                return std::unexpected(error);
        }
    }
    // A failed step ends the listing as if it were done.
    if (error)
        return std::unexpected(error);
    return {};
}

namespace {

struct KitFolders {
    fs::path kit;
    fs::path kit_new;
    fs::path kit_old;
    fs::path kit_failed;
};

// The four folders sit side by side under root, so every rename between them stays within one
// folder.
KitFolders kit_folders(KitPaths const& paths)
{
    return { paths.root / "kit", paths.root / "kit.new", paths.root / "kit.old", paths.root / "kit.failed" };
}

// The root exists, a kit that an ended run left as kit.old is back in place, and no other
// leftover of an earlier run remains.
std::expected<void, std::string> tidy_root(KitPaths const& paths, KitFolders const& folders)
{
    std::error_code error;
    // root is created here, on first use.
    fs::create_directories(paths.root, error);
    if (error)
        return std::unexpected(error.message());
    // A run that ended between the two renames of a swap left the kit as kit.old.
    if (!exists_no_follow(folders.kit) && exists_no_follow(folders.kit_old))
        fs::rename(folders.kit_old, folders.kit, error);
    // Once the rename has run, any kit.old still present sits beside a working kit and is removed
    // as a leftover.
    for (auto const& leftover : { folders.kit_new, folders.kit_old, folders.kit_failed })
        remove_folder(leftover);
    return {};
}

using KitLog = std::function<void(std::string const&)>;

std::expected<KitManifest, std::string> fetch_manifest(platform::HttpsRouting const& routing, KitLog const& log)
{
    // A transport failure and a bad manifest are both logged with their detail. The person is told
    // only that the server could not be reached.
    auto const body = kit_http_get(kit_manifest_address(), kManifestByteLimit, routing);
    auto manifest = body ? read_kit_manifest(*body) : std::expected<KitManifest, std::string>(std::unexpected(body.error()));
    if (!manifest) {
        log("release manifest: " + manifest.error());
        return std::unexpected(std::string(kUnreachableText));
    }
    return manifest;
}

// The archive bytes, with the signing time taken from the signature's trusted comment.
struct CheckedRelease {
    std::string archive;
    std::uint64_t signed_at = 0;
};

// The release's archive, downloaded and checked against the release key and the installed
// release's signing time; the person's text when it is refused.
std::expected<CheckedRelease, std::string> fetch_checked_release(KitManifest const& manifest, std::string_view release_key_text,
    State const& state, bool installed, platform::HttpsRouting const& routing, KitLog const& log)
{
    // Refusals come in this order: download, signature, age. Each one logs the sha and the detail,
    // and returns a fixed text for the person.
    auto const& sha = manifest.sha;
    auto archive = kit_http_get(manifest.url, kArchiveByteLimit, routing);
    if (!archive) {
        log("download " + sha + ": " + archive.error());
        return std::unexpected(std::string(kDownloadFailedText));
    }
    auto const signed_at = check_kit_signature(release_key_text, manifest.signature, sha, *archive);
    if (!signed_at) {
        log("kit " + sha + " refused, nothing installed: " + signed_at.error());
        return std::unexpected(std::string(kRefusedText));
    }
    if (offered_is_older(state.signed_at, installed, *signed_at)) {
        log("kit " + sha + " refused, nothing installed: signed before the installed release");
        return std::unexpected(std::string(kOlderText));
    }
    return CheckedRelease { std::move(*archive), *signed_at };
}

// What staging found, which the swap and setup steps need.
struct StagedKit {
    std::size_t files = 0;
    bool update = false;        // a kit is installed and is replaced
    bool dependencies = false;  // setup installs the dependencies
};

// kit.new made ready to take the kit's place: unpacked, laid out as a kit, the person's files
// carried over. The person's text when it cannot be.
std::expected<StagedKit, std::string> stage_new_kit(std::string_view archive, std::string const& sha, KitFolders const& folders,
    KitLog const& log)
{
    // The unpack text goes both to the log and to the person.
    auto const files = kit_unpack(archive, folders.kit_new);
    if (!files) {
        log("unpack " + sha + ": " + files.error());
        return std::unexpected(files.error());
    }
    std::error_code error;
    // symlink_status means a link named setup.py does not pass as the kit's layout.
    if (!fs::is_regular_file(fs::symlink_status(folders.kit_new / "tools" / "setup.py", error)))
        return std::unexpected(std::string(kNotLaidOutText));

    // The presence of kit, taken without following links, decides between update and first
    // install.
    bool const update = exists_no_follow(folders.kit);
    // The person's own files in these folders exist only in the installed kit, which a good
    // setup deletes: a carry-over that did not finish stops the update before anything moves.
    for (char const* name : { "brand", ".qm" }) {
        if (auto carried = copy_dir(folders.kit / name, folders.kit_new / name); !carried) {
            log(std::string("carry-over ") + name + ": " + carried.error().message() + "; the installed kit is kept");
            return std::unexpected(std::string(kNotPutInPlaceText));
        }
    }
    bool const dependencies = setup_needs_dependencies(update, read_optional_bytes(folders.kit / "requirements.txt"),
        read_optional_bytes(folders.kit_new / "requirements.txt"));
    return StagedKit { *files, update, dependencies };
}

enum class SwapFailure {
    KitInUse,     // the installed kit could not be moved aside; kit.new is still there
    NotInPlace,   // kit.new could not take its place; the installed kit is back
};

// The installed kit (when there is one) becomes kit.old and kit.new becomes the kit.
std::expected<void, SwapFailure> swap_in(KitFolders const& folders, bool update, KitLog const& log)
{
    // When the second rename fails, the first is undone. If that undo also fails, the kit is left
    // as kit.old, and tidy_root moves it back at the start of the next run.
    std::error_code error;
    if (update) {
        fs::rename(folders.kit, folders.kit_old, error);
        if (error) {
            log("swap: " + error.message());
            return std::unexpected(SwapFailure::KitInUse);
        }
    }
    fs::rename(folders.kit_new, folders.kit, error);
    if (error) {
        log("swap in: " + error.message());
        if (update) {
            std::error_code ignored;
            fs::rename(folders.kit_old, folders.kit, ignored);
        }
        return std::unexpected(SwapFailure::NotInPlace);
    }
    return {};
}

// Setup failed on the new kit: the old kit goes back and is set up again, best effort.
void roll_back(fs::path const& python, KitPaths const& paths, KitFolders const& folders, platform::Clock const& clock)
{
    // The failed kit is moved aside first, so the old kit can take the name. The old kit's setup
    // runs without installing dependencies, and kit.failed is removed whatever happened.
    std::error_code ignored;
    fs::rename(folders.kit, folders.kit_failed, ignored);
    fs::rename(folders.kit_old, folders.kit, ignored);
    (void)run_setup(python, paths, false, clock);  // the new kit's failure is what the caller reports
    remove_folder(folders.kit_failed);
}

}  // namespace

// Returns true when a new release was put in place, and false when the installed commit was
// already current.
std::expected<bool, std::string> kit_install_or_update(fs::path const& python, KitPaths const& paths, State& state,
    std::string_view release_key_text, bool manual, platform::Clock const& clock, platform::HttpsRouting const& routing)
{
    auto const folders = kit_folders(paths);
    KitLog const log = [&](std::string const& line) { kit_log_append(paths.log_file, line, clock); };

    if (auto tidied = tidy_root(paths, folders); !tidied)
        return std::unexpected(tidied.error());
    auto const manifest = fetch_manifest(routing, log);
    if (!manifest)
        return std::unexpected(manifest.error());
    auto const& sha = manifest->sha;
    // checked_at is set as soon as a manifest is read, including when nothing changes.
    state.checked_at = unix_now(clock);

    bool const installed = kit_installed(paths.root);
    // The stored commit is trusted only when setup.py is present; a kit without it is installed
    // again even when the commit matches.
    if (installed && state.commit == sha) {
        if (!manual)
            return false;
        // A manual check of a current kit runs setup again, with dependencies, on the kit as it
        // stands.
        if (auto setup = run_setup(python, paths, true, clock); !setup)
            return std::unexpected(setup.error());
        return false;
    }

    // From here on every failure before the swap leaves the installed kit as it was and no
    // kit.new behind.
    auto const refuse = [&](std::string text) -> std::expected<bool, std::string> {
        remove_folder(folders.kit_new);
        return std::unexpected(std::move(text));
    };
    // Every refusal from here to the swap removes kit.new, so the next run starts clean.
    auto const release = fetch_checked_release(*manifest, release_key_text, state, installed, routing, log);
    if (!release)
        return refuse(release.error());
    auto const staged = stage_new_kit(release->archive, sha, folders, log);
    if (!staged)
        return refuse(staged.error());
    // After KitInUse, kit.new is still there and refuse removes it. NotInPlace returns without
    // removing it, and tidy_root clears it on the next run.
    if (auto swapped = swap_in(folders, staged->update, log); !swapped) {
        if (swapped.error() == SwapFailure::KitInUse)
            return refuse(kInUseText);
        return std::unexpected(std::string(kNotPutInPlaceText));
    }

    auto const setup = run_setup(python, paths, staged->dependencies, clock);
    if (!setup) {
        // Only an update rolls back. A failed first install stays as kit, and because state.commit
        // is unchanged, the next run installs it again.
        if (staged->update)
            roll_back(python, paths, folders, clock);
        return std::unexpected(setup.error());
    }
    // kit.old is kept as the fallback until setup has succeeded, and only then removed.
    remove_folder(folders.kit_old);
    log("kit " + sha + " installed (" + std::to_string(staged->files) + " files, signature checked)");
    // The installed release is recorded only here, after setup has succeeded.
    state.commit = sha;
    state.commit_date = manifest->commit_date;
    state.installed_at = unix_now(clock);
    state.signed_at = release->signed_at;
    return true;
}

}  // namespace quillmont::kit
