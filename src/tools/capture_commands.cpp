/*
 * Serves the capture window's commands. `capture_command` reads a tagged action (info, retake or
 * close) and runs it. `capture_piece_command` answers one stored piece by index.
 * `capture_out_command` sends a finished picture to the portal's files, the clipboard or a file
 * the user picks. Each command is first checked with `require_capture_window`. The picture output
 * runs as a job within the App's life, and file names are built from the page title and the local
 * time.
 */
#include "tools/capture_commands.h"

#include "platform/ascii.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/save_dialog.h"
#include "platform/files/known_folders.h"
#include "platform/files/png.h"
#include "platform/files/save_whole.h"
#include "platform/utf8.h"
#include "shared/address_rules.h"
#include "shared/blocking_jobs.h"
#include "shared/caller_checks.h"
#include "shared/white_space.h"
#include "shared/window_names.h"
#include "tools/handover.h"
#include "tools/screenshots.h"
#include "tools/tools.h"

#include <array>
#include <cstdio>

namespace quillmont::tools {

namespace {

using platform::App;
using platform::CallerView;
using platform::CommandCall;
using platform::Json;

// A picture the capture window sends is at most as large as a full-page shot can be: the widest
// page taken, the tallest picture a full page gives (with a little room for the tiles' rounding),
// and the pixel budget of a full page.
constexpr platform::PngLimits kPictureLimits { .max_width = 16'384, .max_height = 32'768, .max_pixels = 210'000'000 };

// The nine path and wildcard characters listed, plus any control character, are forbidden.
bool is_forbidden(char32_t code)
{
    switch (code) {
    case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
        return true;
    default:
        return shared::is_control(code);
    }
}

std::string cleaned_title(std::string_view title)
{
    // Characters as byte ranges of the title, forbidden ones turned into blanks, then the words
    // joined with single blanks and the first 60 characters kept.
    std::string joined;
    std::size_t characters = 0;
    bool pending_blank = false;
    // Tracing "  a/b  c": the leading blanks are dropped while `joined` is empty, '/' and the
    // inner blanks become one pending blank, giving "a b c"; trailing blanks are never added.
    for (std::size_t at = 0; at < title.size() && characters < kMaxTitleChars;) {
        auto const [code, length] = shared::next_character(title, at);
        bool const blank = is_forbidden(code) || shared::is_white_space(code);
        if (blank) {
            pending_blank = !joined.empty();
        } else {
            if (pending_blank) {
                joined += ' ';
                pending_blank = false;
                // The joining blank counts toward the limit too.
                if (++characters == kMaxTitleChars)
                    break;
            }
            // A real U+FFFD takes three bytes, so a one-byte replacement means `next_character`
            // met an invalid byte; the replacement character's encoding is written instead of that
            // raw byte.
            if (length == 1 && code == platform::kReplacementCharacter)
                platform::append_replacement_character(joined);
            else
                joined.append(title.substr(at, length));
            ++characters;
        }
        at += length;
    }
    return joined;
}

std::string two(int value)
{
    // "%02d" pads 5 to "05"; the 12 bytes hold even "-2147483648" and its terminator.
    std::array<char, 12> text {};  // room for any int, though a date part has two digits
    std::snprintf(text.data(), text.size(), "%02d", value);
    return text.data();
}

bool visible_ascii_or_tab(std::string const& text)
{
    // Only tab and bytes 0x20 to 0x7E pass; any other byte, such as a non-ASCII one, fails the
    // whole text.
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

void run_capture_action(App& app, CommandCall& call, CaptureAction const& action);
void send_picture_out(App& app, CommandCall& call);

std::expected<std::string, std::string> copy_picture(App& app, std::string const& bytes)
{
    // The PNG is decoded within `kPictureLimits` before anything reaches the clipboard; decoder
    // and clipboard errors pass on as their own text.
    auto image = platform::decode_png(bytes, kPictureLimits);
    if (!image)
        return std::unexpected(image.error());
    if (auto written = platform::clipboard(app).write_image(std::move(*image)); !written)
        return std::unexpected(written.error());
    return std::string(kCopiedText);
}

std::expected<std::string, std::string> save_picture(App& app, std::string const& bytes, std::string const& extension, std::string const& page)
{
    platform::SaveDialogRequest request {
        .title = "Save screenshot",
        .filter_name = extension == "png" ? "PNG picture" : "JPEG picture",
        .filter_extension = extension,
        .default_name = capture_file_name(app.clock(), page, extension, ""),
    };
    auto const pictures = platform::pictures_dir();
    // A failure to create the folder is ignored; the dialog is still pointed at it.
    if (!pictures.empty()) {
        auto folder = pictures / "Quillmont";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        request.folder = folder;
    }
    auto choice = platform::save_dialog(app).ask(request);
    if (!choice)
        return std::unexpected(choice.error());
    // The user cancelled: an empty answer, not an error.
    if (!*choice)
        return std::string();
    if (auto written = platform::write_file_whole(**choice, bytes); !written)
        return std::unexpected(save_error_text(written.error()));
    return std::string(kSavedText);
}

}  // namespace

std::expected<CaptureAction, std::string> read_capture_action(Json const& value)
{
    // Only "info", "close" and "retake" are accepted; "retake" also needs a string `mode`, and any
    // other field is ignored.
    if (!value.is_object())
        return std::unexpected(std::string("invalid type: expected internally tagged enum CaptureAction"));
    auto kind = value.find("kind");
    if (kind == value.end())
        return std::unexpected(std::string("missing field `kind`"));
    if (!kind->is_string())
        return std::unexpected(std::string("invalid type: `kind` is not a string"));
    auto const& name = kind->get_ref<std::string const&>();
    if (name == "info")
        return capture_action::Info {};
    if (name == "close")
        return capture_action::Close {};
    if (name == "retake") {
        auto mode = value.find("mode");
        if (mode == value.end())
            return std::unexpected(std::string("missing field `mode`"));
        if (!mode->is_string())
            return std::unexpected(std::string("invalid type: `mode` is not a string, expected a string"));
        return capture_action::Retake { mode->get<std::string>() };
    }
    // The unknown name is passed through `shown_caller_text` before it goes into the error.
    return std::unexpected("unknown variant `" + platform::shown_caller_text(name) + "`, expected one of `info`, `retake`, `close`");
}

std::string header_value(platform::RawBody const& body, std::string const& name)
{
    auto it = body.headers.find(name);
    // A missing header and one with bytes outside visible ASCII or tab both give an empty value,
    // which `output_picture` then rejects.
    if (it == body.headers.end() || !visible_ascii_or_tab(it->second))
        return {};
    return it->second;
}

std::string capture_file_name(std::string_view title, std::string_view extension, std::string_view extra, std::tm const& local)
{
    std::string const cleaned = cleaned_title(title);
    std::string name = "Quillmont";
    if (!extra.empty())
        name += " " + std::string(extra);
    if (!cleaned.empty() && cleaned != "Quillmont")
        name += " " + cleaned;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; every part after the year has
    // at least two digits.
    name += " " + std::to_string(local.tm_year + 1900) + "-" + two(local.tm_mon + 1) + "-" + two(local.tm_mday) + " "
        + two(local.tm_hour) + "." + two(local.tm_min) + "." + two(local.tm_sec);
    name += ".";
    name += extension;
    return name;
}

std::string capture_file_name(platform::Clock const& clock, std::string_view title, std::string_view extension, std::string_view extra)
{
    return capture_file_name(title, extension, extra, platform::local_time(clock.unix_now()));
}

std::string save_error_text(std::string const& error) { return "Could not save it: " + error; }

std::expected<std::string, std::string> output_picture(App& app, std::string const& action, std::string const& mime, std::string bytes)
{
    // The checks run in order: size, then type, then action, so an empty body fails on size even
    // with a good type.
    if (bytes.empty() || bytes.size() > kMaxPictureBytes)
        return std::unexpected(std::string(kPictureSizeText));
    std::string extension;
    if (mime == "image/png")
        extension = "png";
    else if (mime == "image/jpeg")
        extension = "jpg";
    else
        return std::unexpected(std::string(kPictureTypeText));
    std::string page;
    {
        // Only the page title is copied under the tools lock, which is freed before any hand-over,
        // clipboard or dialog work.
        auto tools = lock_tools(app);
        page = tools->page;
    }
    if (action == "files") {
        auto handed = send_capture_to_portal(app, std::move(bytes), mime, capture_file_name(app.clock(), page, extension, ""), "image");
        if (!handed)
            return std::unexpected(handed.error());
        return std::string(kSavingToFilesText);
    }
    if (action == "copy") {
        // Only PNG can be copied: a JPEG with action "copy" gets `kCopyTypeText`.
        if (mime != "image/png")
            return std::unexpected(std::string(kCopyTypeText));
        return copy_picture(app, bytes);
    }
    if (action == "save")
        return save_picture(app, bytes, extension, page);
    return std::unexpected(std::string(kUnknownActionText));
}

void capture_command(App& app, CommandCall call, CallerView const& caller)
{
    auto read = [&call]() -> std::expected<CaptureAction, std::string> {
        auto argument = call.json_arg("action");
        if (!argument)
            return std::unexpected(argument.error());
        auto action = read_capture_action(*argument);
        // `call.invalid` wraps the parse error so the reply names the `action` argument.
        if (!action)
            return std::unexpected(call.invalid("action", action.error()));
        return action;
    };
    shared::read_check_run(call, caller, shared::require_capture_window, read, [&](CaptureAction const& action) { run_capture_action(app, call, action); });
}

void capture_piece_command(App& app, CommandCall call, CallerView const& caller)
{
    shared::read_check_run(call, caller, shared::require_capture_window, [&] { return call.u64_arg("index"); }, [&](std::uint64_t index) {
        std::optional<std::string> piece;
        {
            auto tools = lock_tools(app);
            // The index is checked against the piece count under the lock, and the piece is copied
            // out so the reply goes out after the lock is freed.
            if (index < tools->pieces.size())
                piece = tools->pieces[index];
        }
        if (piece)
            call.reply_bytes(std::move(*piece));
        else
            call.reply_error(kNoSuchPieceText);
    });
}

void capture_out_command(App& app, CommandCall call, CallerView const& caller)
{
    // No argument is read here; the picture comes from the call's raw body.
    shared::check_run(call, caller, shared::require_capture_window, [&] { send_picture_out(app, call); });
}

namespace {

void run_capture_action(App& app, CommandCall& call, CaptureAction const& action)
{
    if (std::holds_alternative<capture_action::Info>(action)) {
        platform::AnswerJson info;
        {
            auto tools = lock_tools(app);
            // A snapshot of mode, piece count, page and cut, taken under the tools lock.
            info = { { "mode", tools->mode }, { "pieces", tools->pieces.size() }, { "page", tools->page }, { "cut", tools->cut } };
        }
        call.reply(std::move(info));
        return;
    }
    if (auto const* retake = std::get_if<capture_action::Retake>(&action)) {
        // The new picture reaches the page through its reload once it is stored.
        spawn_tool(app, "screenshot", retake->mode);
        call.reply(nullptr);
        return;
    }
    // Every action that is neither Info nor Retake closes the capture window on the UI thread; the
    // reply goes out at once, before the close has run.
    app.post_view_message([&app] {
        if (app.window_by_label(shared::kCaptureWindow))
            app.close_window(shared::kCaptureWindow);
    });
    call.reply(nullptr);
}

// The picture goes out on a thread of its own, which answers the command when it is done. The
// output uses the App (its dialog, clipboard and hand-over), so the App waits for it as it ends.
void send_picture_out(App& app, CommandCall& call)
{
    auto const* body = std::get_if<platform::RawBody>(&call.body());
    // Only a raw-bytes body carries a picture; any other body gets `kNoPictureText`.
    if (!body) {
        call.reply_error(kNoPictureText);
        return;
    }
    shared::answer_from_job(app, call, "picture output", shared::JobLife::WithinApp,
        [&app, action = header_value(*body, "x-qm-action"), mime = header_value(*body, "x-qm-type"), bytes = body->bytes]() mutable -> shared::JobAnswer {
            auto answer = output_picture(app, action, mime, std::move(bytes));
            if (!answer)
                return std::unexpected(std::move(answer.error()));
            return platform::AnswerJson(std::move(*answer));
        });
}

}  // namespace

}  // namespace quillmont::tools
