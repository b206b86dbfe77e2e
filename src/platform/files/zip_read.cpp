/*
 * Unpacks a zip archive held in memory into a target folder in two passes. plan_entries first
 * walks every entry's metadata and refuses the whole archive on an encrypted entry, a link, an
 * unsafe or repeated name, an entry outside a single top folder, or a count or declared size past
 * ZipLimits; that pass writes nothing. zip_read then replaces the target and writes each planned
 * file, with the top folder dropped, through FolderChain descriptors opened without following
 * links. It also checks that each entry inflates to exactly its declared size. zip_plan runs only
 * the first pass.
 */
#include "platform/files/zip_read.h"

#include "platform/errno_text.h"
#include "platform/files/file_names.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmont::platform {

namespace {

// Code page 437's upper half (0x80 to 0xFF) as Unicode code points; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes below 0x80 are copied as they are; each higher byte is looked up at its offset from 0x80
// in kCp437 and appended as UTF-8.
std::string cp437_to_utf8(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size() * 2);
    for (char byte : raw) {
        unsigned char const c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            out += byte;
            continue;
        }
        append_utf8(out, kCp437[c - 0x80]);
    }
    return out;
}

// The zip format has no encoding flag that every writer sets, so a name that reads as UTF-8 is
// taken as such and any other falls back to the format's original code page.
std::string decode_name(std::string_view raw)
{
    if (is_valid_utf8(raw))
        return std::string(raw);
    return cp437_to_utf8(raw);
}

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Builds the error value that every failing step returns; name and detail may be left empty.
std::unexpected<ZipFailure> fail(ZipProblem problem, std::string name = {}, std::string detail = {})
{
    return std::unexpected(ZipFailure { problem, std::move(name), std::move(detail) });
}

std::expected<ZipHandle, ZipFailure> open_archive(std::string_view bytes)
{
    // 22 bytes is the end-of-central-directory record alone; libzip would take nothing at all
    // for an empty archive.
    if (bytes.size() < 22)
        return fail(ZipProblem::NotAZip, {}, "too short");
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0, libzip does not free bytes, so the caller's buffer must outlive the returned
    // handle.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(ZipProblem::NotAZip, {}, text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // Until zip_open_from_source succeeds, the source is still the caller's to free; after
        // success the archive owns it.
        zip_source_free(source);
        return fail(ZipProblem::NotAZip, {}, text);
    }
    zip_error_fini(&error);
    return ZipHandle(archive);
}

// Splits on every '/': "a/b" gives [a, b], "a" gives [a], and "a//b" gives [a, "", b], whose empty
// part safe_file_name then refuses.
std::vector<std::string> split_components(std::string_view path)
{
    std::vector<std::string> parts;
    while (true) {
        std::size_t const slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return parts;
        path.remove_prefix(slash + 1);
    }
}

std::expected<ZipPlan, ZipFailure> plan_entries(zip_t* archive, ZipLimits const& limits)
{
    ZipPlan plan;
    bool have_top = false;
    // Holds the paths below the top folder that are already planned, compared byte for byte, so
    // two entries of one name are caught before anything is written.
    std::set<std::vector<std::string>> planned;
    zip_int64_t const count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_uint64_t const index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Without a known size, neither the limits nor the later length check could be applied.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            return fail(ZipProblem::Damaged, {}, zip_strerror(archive));
        char const* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (!raw)
            return fail(ZipProblem::UnreadableName, std::to_string(index), zip_strerror(archive));
        std::string const name = decode_name(raw);

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return fail(ZipProblem::Damaged, name, zip_strerror(archive));
        bool const encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        // The Unix mode sits in the upper 16 bits of the external attributes and is used only when
        // the entry says it was made on Unix; other systems give 0.
        std::uint32_t const mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        // Any mode with both bits of 0xA000 set, which covers a symbolic link's type, is refused,
        // and so is any encrypted entry.
        if (encrypted || (mode & 0xA000) == 0xA000)
            return fail(ZipProblem::UnexpectedEntry, name);

        // Checks on the whole name come first: a leading '/' would make the path absolute, and
        // backslash and colon are refused anywhere in it.
        if (name.empty() || name.size() > limits.max_name_bytes || name.front() == '/' ||
            name.find_first_of("\\:") != std::string::npos)
            return fail(ZipProblem::UnsafePath, name);
        // A trailing '/' marks a folder entry and is dropped before splitting, so "pkg/" gives
        // [pkg].
        bool const folder = name.back() == '/';
        auto components = split_components(std::string_view(name).substr(0, name.size() - (folder ? 1 : 0)));
        for (auto const& component : components) {
            if (!safe_file_name(component))
                return fail(ZipProblem::UnsafePath, name);
        }

        // The first entry fixes the top folder and every later one must start with it, e.g. after
        // "pkg/", an entry "other/a" is NotLaidOut.
        if (!have_top) {
            plan.top_folder = components.front();
            have_top = true;
        } else if (components.front() != plan.top_folder) {
            return fail(ZipProblem::NotLaidOut, name);
        }
        if (folder)
            continue;
        // A file needs a path under the top folder: "pkg/a.txt" passes, while a bare "readme.txt"
        // does not.
        if (components.size() < 2)
            return fail(ZipProblem::NotLaidOut, name);

        // This is checked before the push, so with max_files 2 the third file is refused.
        if (plan.files.size() >= limits.max_files)
            return fail(ZipProblem::TooBig, name, "more than " + std::to_string(limits.max_files) + " files");
        std::uint64_t const size = stat.size;
        // The running total stops at UINT64_MAX instead of wrapping, so the limit check below
        // still fires.
        plan.declared_total = size > UINT64_MAX - plan.declared_total ? UINT64_MAX : plan.declared_total + size;
        // Files are planned relative to the top folder: "pkg/a/b.txt" becomes [a, b.txt].
        components.erase(components.begin());
        if (!planned.insert(components).second)
            return fail(ZipProblem::RepeatedName, name);
        plan.files.push_back(ZipPlannedFile {
            .components = std::move(components),
            .index = index,
            .declared_size = size,
            .owner_execute = (mode & S_IXUSR) != 0,
            .name = name,
        });
        if (plan.declared_total > limits.max_total_bytes)
            return fail(ZipProblem::TooBig, name, "more than " + std::to_string(limits.max_total_bytes) + " bytes declared");
    }
    // An archive that holds only folder entries is refused as Empty.
    if (plan.files.empty())
        return fail(ZipProblem::Empty);
    return plan;
}

// The folders from the target down to one file's parent, opened one at a time without
// following links. Consecutive files in one folder reuse its descriptors.
class FolderChain {
public:
    // m_fds[0] is the target and m_fds[k] is the folder named by m_names[0..k), so m_fds always
    // has one more element than m_names.
    explicit FolderChain(UniqueFd root) { m_fds.push_back(std::move(root)); }

    // The descriptor of target/components[0..n-1) (all but the last), created as needed.
    std::expected<int, ZipFailure> parent_of(std::vector<std::string> const& components, std::filesystem::path const& target)
    {
        // depth is the number of folders above the file; components is never empty here, because
        // every planned file keeps at least one component after the top folder is removed.
        std::size_t const depth = components.size() - 1;
        std::size_t same = 0;
        // Reuses the longest prefix shared with the previous file: after [a, b, x.txt], the file
        // [a, c, y.txt] keeps a, drops b's descriptor and opens c.
        while (same < depth && same < m_names.size() && m_names[same] == components[same])
            ++same;
        m_names.resize(same);
        m_fds.resize(same + 1);
        for (std::size_t i = same; i < depth; ++i) {
            int const parent = m_fds.back().get();
            // EEXIST is accepted because an earlier file may have made the folder; the O_NOFOLLOW
            // open below then refuses a link standing in its place.
            if (::mkdirat(parent, components[i].c_str(), 0777) != 0 && errno != EEXIST)
                return fail(ZipProblem::CannotCreate, path_of(target, components, i + 1), errno_message());
            UniqueFd fd(::openat(parent, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0)
                return fail(ZipProblem::CannotCreate, path_of(target, components, i + 1), errno_message());
            m_names.push_back(components[i]);
            m_fds.push_back(std::move(fd));
        }
        return m_fds.back().get();
    }

    // Builds path text for messages only: the target joined with the first n components.
    static std::string path_of(std::filesystem::path const& target, std::vector<std::string> const& components, std::size_t n)
    {
        std::filesystem::path path = target;
        for (std::size_t i = 0; i < n; ++i)
            path /= components[i];
        return path.string();
    }

private:
    std::vector<std::string> m_names;
    std::vector<UniqueFd> m_fds;
};

// Loops over short writes and retries on EINTR; on any other error it returns false and leaves
// errno for the caller's message.
bool write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        ssize_t const n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// True only when path lies strictly below target after lexical normalisation: /x/t/a is inside
// /x/t, but /x/t itself and /x/u are not.
bool inside(std::filesystem::path const& target, std::filesystem::path const& path)
{
    auto const base = target.lexically_normal();
    auto const joined = path.lexically_normal();
    auto mismatch = std::mismatch(base.begin(), base.end(), joined.begin(), joined.end());
    return mismatch.first == base.end() && mismatch.second != joined.end();
}

}  // namespace

// Joins the message parts as the problem, then " (name)", then ": detail", each only when present,
// e.g. "too big (pkg/a): more than 10 files".
std::string zip_failure_text(ZipFailure const& failure)
{
    std::string text;
    switch (failure.problem) {
    case ZipProblem::NotAZip: text = "not a zip archive"; break;
    case ZipProblem::Damaged: text = "damaged"; break;
    case ZipProblem::UnreadableName: text = "unreadable entry name"; break;
    case ZipProblem::UnexpectedEntry: text = "encrypted entry or link"; break;
    case ZipProblem::UnsafePath: text = "unsafe path"; break;
    case ZipProblem::NotLaidOut: text = "not one top folder holding every file"; break;
    case ZipProblem::TooBig: text = "too big"; break;
    case ZipProblem::Empty: text = "no files"; break;
    case ZipProblem::CannotClear: text = "could not clear the target"; break;
    case ZipProblem::CannotCreate: text = "could not create"; break;
    case ZipProblem::NotWhatItSays: text = "entry size differs from its record"; break;
    case ZipProblem::RepeatedName: text = "a second entry of one name"; break;
    case ZipProblem::Stopped: text = "stopped"; break;
    }
    if (!failure.name.empty())
        text += " (" + failure.name + ")";
    if (!failure.detail.empty())
        text += ": " + failure.detail;
    return text;
}

std::expected<ZipPlan, ZipFailure> zip_plan(std::string_view archive, ZipLimits const& limits)
{
    auto handle = open_archive(archive);
    if (!handle)
        return std::unexpected(handle.error());
    return plan_entries(handle->get(), limits);
}

// Opens and plans the archive itself before touching the target, so a refused archive leaves the
// target as it was.
std::expected<ZipUnpacked, ZipFailure> zip_read(std::string_view archive, std::filesystem::path const& target,
    ZipLimits const& limits, std::function<bool()> const& stopped)
{
    auto handle = open_archive(archive);
    if (!handle)
        return std::unexpected(handle.error());
    auto plan = plan_entries(handle->get(), limits);
    if (!plan)
        return std::unexpected(plan.error());

    std::error_code error;
    // symlink_status looks at the target itself, so a link there is removed, not the folder it
    // points to.
    if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found) {
        std::filesystem::remove_all(target, error);
        if (error)
            return fail(ZipProblem::CannotClear, target.string(), error.message());
    }
    std::filesystem::create_directories(target, error);
    if (error)
        return fail(ZipProblem::CannotCreate, target.string(), error.message());
    // Every file is created through this descriptor and the ones below it, never by path.
    UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0)
        return fail(ZipProblem::CannotCreate, target.string(), errno_message());
    FolderChain folders(std::move(root));

    ZipUnpacked unpacked { .top_folder = plan->top_folder };
    std::array<char, 8192> buffer;
    for (auto const& file : plan->files) {
        std::filesystem::path joined = target;
        for (auto const& component : file.components)
            joined /= component;
        // A second check, this time by path, that the joined components stay below the target.
        if (!inside(target, joined))
            return fail(ZipProblem::UnsafePath);

        auto parent = folders.parent_of(file.components, target);
        if (!parent)
            return std::unexpected(parent.error());
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(handle->get(), file.index, 0));
        if (!entry)
            return fail(ZipProblem::Damaged, file.name, zip_strerror(handle->get()));
        // Only the owner's execute bit is taken from the archive; the rest follows the umask.
        UniqueFd out(::openat(*parent, file.components.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
            file.owner_execute ? 0766 : 0666));
        if (out.get() < 0)
            return fail(ZipProblem::CannotCreate, joined.string(), errno_message());

        // One byte past the declared size is enough to catch an entry that inflates further,
        // without letting it fill the disk.
        std::uint64_t const allowed = file.declared_size + 1;
        std::uint64_t read = 0;
        // With a declared size of 10000 and the 8192-byte buffer, reads ask for 8192 and then
        // 1809; an entry that really ends at 10000 then returns 0, and the loop ends.
        while (read < allowed) {
            // stopped is polled before every block; a stop leaves the files already written in the
            // target.
            if (stopped && stopped())
                return fail(ZipProblem::Stopped, file.name);
            std::uint64_t const want = std::min<std::uint64_t>(buffer.size(), allowed - read);
            zip_int64_t const n = zip_fread(entry.get(), buffer.data(), want);
            if (n < 0) {
                // libzip checks the inflated size against the record only at the end of the data:
                // an entry that stops short of its declared size is reported as inconsistent.
                if (zip_error_code_zip(zip_file_get_error(entry.get())) == ZIP_ER_INCONS && read < file.declared_size)
                    return fail(ZipProblem::NotWhatItSays, file.name);
                return fail(ZipProblem::Damaged, file.name, zip_file_strerror(entry.get()));
            }
            if (n == 0)
                break;
            read += static_cast<std::uint64_t>(n);
            // The total across all files is held to max_total_bytes here as well, since what
            // inflates may differ from the declared sizes.
            if (read > file.declared_size || unpacked.bytes + static_cast<std::uint64_t>(n) > limits.max_total_bytes)
                return fail(ZipProblem::NotWhatItSays, file.name);
            if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)))
                return fail(ZipProblem::Damaged, file.name, errno_message());
            unpacked.bytes += static_cast<std::uint64_t>(n);
        }
        // Catches an entry that ends early without libzip reporting it as an error.
        if (read != file.declared_size)
            return fail(ZipProblem::NotWhatItSays, file.name);
        // The descriptor is taken out of out and closed by hand, so that a failing close, which
        // can report a lost write, is seen.
        if (::close(out.release()) != 0)
            return fail(ZipProblem::Damaged, file.name, errno_message());
        ++unpacked.files;
    }
    return unpacked;
}

}  // namespace quillmont::platform
