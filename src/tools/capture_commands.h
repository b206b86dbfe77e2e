// The capture window's commands: what was taken (and take it again, or close), the picture's
// pieces, and a finished picture to copy, save or hand to the portal's Files. The output runs on
// a thread of its own, since the save dialog and the clipboard block.
#pragma once

#include "platform/app/app.h"

#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace quillmont::tools {

// 60 MiB: the largest picture the window may send out.
inline constexpr std::size_t kMaxPictureBytes = 62'914'560;
inline constexpr std::size_t kMaxTitleChars = 60;
inline constexpr char kNoSuchPieceText[] = "no such piece";
inline constexpr char kNoPictureText[] = "no picture";
inline constexpr char kPictureSizeText[] = "That picture is empty or too big.";
inline constexpr char kPictureTypeText[] = "Only PNG and JPEG pictures.";
inline constexpr char kCopyTypeText[] = "Copy takes a PNG picture.";
inline constexpr char kUnknownActionText[] = "Unknown action.";
inline constexpr char kCopiedText[] = "Copied. Paste it anywhere with Ctrl+V.";
inline constexpr char kSavedText[] = "Saved.";
inline constexpr char kSavingToFilesText[] = "Saving to Files.";

// The argument `action` of `capture`.
namespace capture_action {
struct Info { friend bool operator==(Info const&, Info const&) = default; };
struct Retake { std::string mode; friend bool operator==(Retake const&, Retake const&) = default; };
struct Close { friend bool operator==(Close const&, Close const&) = default; };
}  // namespace capture_action
using CaptureAction = std::variant<capture_action::Info, capture_action::Retake, capture_action::Close>;

// The action, or the reason it does not read (for the call layer's argument error).
[[nodiscard]] std::expected<CaptureAction, std::string> read_capture_action(platform::Json const& value);

// A request header's value as the output reads it: empty when missing or when it holds anything
// but visible ASCII and the tab.
std::string header_value(platform::RawBody const& body, std::string const& name);

// "Quillmont", the extra word, the cleaned title (at most 60 characters; none when it is empty or
// "Quillmont"), the local time as "YYYY-MM-DD HH.MM.SS", then "." and the extension.
std::string capture_file_name(std::string_view title, std::string_view extension, std::string_view extra, std::tm const& local);
// The same at the local time of `clock` now (the App's clock).
std::string capture_file_name(platform::Clock const& clock, std::string_view title, std::string_view extension, std::string_view extra);
std::string save_error_text(std::string const& error);

// Copies, saves or hands over one picture; the text for the person, or an error text. Blocks.
[[nodiscard]] std::expected<std::string, std::string> output_picture(platform::App& app, std::string const& action,
    std::string const& mime, std::string bytes);

// Command bodies, as command tasks.
void capture_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_piece_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_out_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont::tools
