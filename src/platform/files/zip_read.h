// Unpacking a downloaded zip archive under limits, in two passes: the first reads every entry's
// record and plans the files to write without writing anything; the second writes the planned
// files into a fresh target folder. An archive holds exactly one top folder; its contents are
// written into the target, the top folder itself is not.
//
// Entry names are read raw (never re-coded by the library): as UTF-8 when they are valid UTF-8,
// else in code page 437. Refused: encrypted entries, symbolic links (by the Unix mode in the
// external attributes), names that are empty, longer than the limit, absolute, holding "\" or
// ":", or with a component that safe_file_name refuses (so "..", "." and empty components too),
// and a file entry whose name (as read) another file entry already has: which of the two the
// archive meant, with its mode, cannot be told. Of an entry's Unix mode only the owner's execute
// bit is applied.
//
// Pure functions of their arguments plus the target folder; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::platform {

struct ZipLimits {
    std::size_t max_name_bytes = 0;     // an entry's raw name, folder entries' trailing "/" included
    std::size_t max_files = 0;          // files planned (folder entries not counted)
    std::uint64_t max_total_bytes = 0;  // the declared sizes added up, and the bytes written
};

enum class ZipProblem {
    NotAZip,          // the bytes do not open as a zip archive
    Damaged,          // an entry's record, its data or a write failed (detail: the reason)
    UnreadableName,   // an entry's name could not be read (name: its index)
    UnexpectedEntry,  // encrypted or a link (name: the entry's name)
    UnsafePath,       // a name the rules above refuse (name: the entry's name; empty when only
                      // the joined target path was found outside the target folder)
    NotLaidOut,       // a second top folder, or a file beside the top folder
    TooBig,           // more files or more declared bytes than the limits
    Empty,            // no file at all
    CannotClear,      // the old target folder could not be removed (name: the folder; detail)
    CannotCreate,     // a folder or file could not be created (name: the path; detail: the system's text)
    NotWhatItSays,    // an entry inflated to another size than declared, or the written total
                      // passed the limit (name: the entry's name)
    RepeatedName,     // a second file entry of one name (name: the entry's name)
    Stopped,          // the caller's stop came during the second pass
};

struct ZipFailure {
    ZipProblem problem = ZipProblem::Damaged;
    std::string name;
    std::string detail;
};

// One line of technical English, for a log.
std::string zip_failure_text(ZipFailure const& failure);

struct ZipPlannedFile {
    std::vector<std::string> components;  // below the top folder, at least one
    std::uint64_t index = 0;               // the entry's index in the archive
    std::uint64_t declared_size = 0;
    bool owner_execute = false;
    std::string name;                      // the whole entry name, for messages
};

struct ZipPlan {
    std::string top_folder;
    std::vector<ZipPlannedFile> files;     // in archive order
    std::uint64_t declared_total = 0;      // saturating
};

// The first pass alone: checks every entry, writes nothing.
[[nodiscard]] std::expected<ZipPlan, ZipFailure> zip_plan(std::string_view archive, ZipLimits const& limits);

struct ZipUnpacked {
    std::string top_folder;
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// Both passes. `target` is removed first when it exists, then created with its parents; every
// folder and file is created below it without following a symbolic link, so nothing is written
// outside it. `stopped`, when given, is asked between blocks of the second pass: once it answers
// true the unpack ends as Stopped. After a failure of the second pass the target holds part of
// the archive: the caller removes it.
[[nodiscard]] std::expected<ZipUnpacked, ZipFailure> zip_read(std::string_view archive,
    std::filesystem::path const& target, ZipLimits const& limits, std::function<bool()> const& stopped = {});

}  // namespace quillmont::platform
