#include "platform/engine/chromium/capture_extension.h"

#include "platform/files/save_whole.h"

#include <filesystem>

namespace quillmont::platform::cdp {

namespace {

// The public half of a key made once for this extension; the id is derived from it. Nothing
// signs with the private half (the extension is loaded unpacked), so none is kept.
constexpr char kManifest[] = R"JSON({
  "manifest_version": 3,
  "name": "Quillmont recorder",
  "description": "Lets Quillmont's screen recording take a tab's picture and sound.",
  "version": "1.0",
  "key": "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA5BlMYJiv8PgPC6Gga40cbxkNPuwtrSD3xYfarDj4KN04zQSdgY4nqT/5y3Pa3ZbE7tXApJwQ9MLj3QkzHCML+JynZyojD32NpT3ghG3Pl/nsg5AMRdn6myFbFx/heYfJmRQ+Upj/klMWSa0ixWBCGF7EUlKwzHXbo1qGSocrfNeohA6x/y7wxBmEalUXDwCkindX0rBPU/NhphmEB0mvowIW6YQ8mIpkObLZv/ibnphPG1+b+ZePBJGC5oDdoIImSLKWqkeCOKdQV8Jvugmko6zstguq6eYfFEvZufUkGvveFPeZsJCLFXk+xTGLp9eCWTQccJ3cFzfGraatGD/UoQIDAQAB",
  "permissions": ["tabCapture", "tabs"],
  "background": { "service_worker": "worker.js" }
}
)JSON";

constexpr char kWorker[] = "// Quillmont's recorder: the program evaluates here over DevTools.\n";

}  // namespace

std::expected<void, std::string> write_capture_extension(std::string const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected("cannot create " + folder + ": " + error.message());
    for (auto const& [name, text] : { std::pair { "manifest.json", kManifest }, std::pair { "worker.js", kWorker } })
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
    return "(async (target, consumer) => {\n"
           "  const tabs = await chrome.tabs.query({});\n"
           "  const tab = (window) => {\n"
           "    const found = tabs.filter((each) => each.windowId === window);\n"
           "    if (found.length !== 1) throw new Error(\"no single tab in window \" + window);\n"
           "    return found[0].id;\n"
           "  };\n"
           "  return chrome.tabCapture.getMediaStreamId({ targetTabId: tab(target), consumerTabId: tab(consumer) });\n"
           "})("
        + std::to_string(target_window) + ", " + std::to_string(consumer_window) + ")";
}

}  // namespace quillmont::platform::cdp
