#include "platform/engine/chromium/capture_extension.h"

#include "platform/files/save_whole.h"

#include <filesystem>

namespace quillmont::platform::cdp {

// The files of capture_extension/, built into the program (qm_page_script): the extension's two
// files, and the script the engine calls in its worker. The manifest's key is the public half of a
// key made once for this extension; the id is derived from it. Nothing signs with the private half
// (the extension is loaded unpacked), so none is kept.
std::string_view capture_manifest_file();
std::string_view capture_worker_file();
std::string_view capture_stream_id_source();

std::expected<void, std::string> write_capture_extension(std::string const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected("cannot create " + folder + ": " + error.message());
    for (auto const& [name, text] : { std::pair { "manifest.json", capture_manifest_file() }, std::pair { "worker.js", capture_worker_file() } })
        if (auto saved = write_file_whole(std::filesystem::path(folder) / name, text); !saved)
            return saved;
    return {};
}

std::vector<std::string> capture_extension_arguments(std::string const& folder)
{
    return {
        "--load-extension=" + folder,
        "--disable-extensions-except=" + folder,
        std::string("--allowlisted-extension-id=") + kCaptureExtensionId,
    };
}

bool is_capture_worker(std::string const& type, std::string const& url)
{
    return type == "service_worker" && url.starts_with(std::string("chrome-extension://") + kCaptureExtensionId + "/");
}

std::string capture_id_expression(long long target_window, long long consumer_window)
{
    return std::string(capture_stream_id_source()) + "(" + std::to_string(target_window) + ", " + std::to_string(consumer_window) + ")";
}

}  // namespace quillmont::platform::cdp
