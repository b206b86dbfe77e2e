/*
 * Maps a request path onto a file under a folder and answers with its bytes, a content type chosen
 * by extension and no-store caching. Every refusal is the same 404. The path is decoded,
 * normalised and kept inside the folder before the file system is asked.
 */
#include "platform/engine/chromium/served_folder.h"

#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "platform/url/url.h"

#include <filesystem>
#include <map>

namespace quillmont::platform::cdp {

namespace {

std::string content_type_for(std::filesystem::path const& file)
{
    // The lookup uses the extension as written, so ".HTML" matches nothing and is served as
    // application/octet-stream.
    static std::map<std::string, std::string> const kTypes {
        { ".html", "text/html" }, { ".htm", "text/html" }, { ".js", "text/javascript" }, { ".mjs", "text/javascript" },
        { ".css", "text/css" }, { ".json", "application/json" }, { ".svg", "image/svg+xml" }, { ".png", "image/png" },
        { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" }, { ".gif", "image/gif" }, { ".ico", "image/x-icon" },
        { ".webp", "image/webp" }, { ".txt", "text/plain" }, { ".wasm", "application/wasm" }, { ".woff2", "font/woff2" },
    };
    auto it = kTypes.find(file.extension().string());
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

ServedResponse not_found() { return { 404, "text/plain", "Not Found", { { "Cache-Control", "no-store" } } }; }

}  // namespace

ServedResponse serve_from_folder(std::string const& folder, std::string const& path)
{
    auto decoded = url::percent_decode(path);
    // Decoding comes first, so "%2e%2e" or "%00" is checked like its plain form.
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos)
        return not_found();
    std::filesystem::path relative = std::filesystem::path(decoded.substr(1)).lexically_normal();
    // After normalising, "a/../../b" becomes "../b", so a leading ".." is the only way out that is
    // left. A path like "//x" turns absolute and is refused too.
    if (!relative.empty() && (*relative.begin() == ".." || relative.is_absolute()))
        return not_found();
    std::filesystem::path file = std::filesystem::path(folder) / relative;
    std::error_code error;
    // "/" leaves an empty relative path, so the folder itself is served as folder/index.html.
    if (decoded.back() == '/' || std::filesystem::is_directory(file, error))
        file /= "index.html";
    if (!std::filesystem::is_regular_file(file, error))
        return not_found();
    auto body = read_whole(file);
    if (!body || !*body)
        return not_found();
    return { 200, content_type_for(file), std::move(**body), { { "Cache-Control", "no-store" } } };
}

}  // namespace quillmont::platform::cdp
