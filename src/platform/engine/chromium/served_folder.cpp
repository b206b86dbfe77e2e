#include "platform/engine/chromium/served_folder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace quillmont::platform::cdp {

namespace {

std::string percent_decode(std::string const& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string content_type_for(std::filesystem::path const& file)
{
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
    auto decoded = percent_decode(path);
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos)
        return not_found();
    std::filesystem::path relative = std::filesystem::path(decoded.substr(1)).lexically_normal();
    if (!relative.empty() && (*relative.begin() == ".." || relative.is_absolute()))
        return not_found();
    std::filesystem::path file = std::filesystem::path(folder) / relative;
    std::error_code error;
    if (decoded.back() == '/' || std::filesystem::is_directory(file, error))
        file /= "index.html";
    if (!std::filesystem::is_regular_file(file, error))
        return not_found();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return not_found();
    std::ostringstream body;
    body << in.rdbuf();
    return { 200, content_type_for(file), std::move(body).str(), { { "Cache-Control", "no-store" } } };
}

}  // namespace quillmont::platform::cdp
