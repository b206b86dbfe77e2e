// The built-in pages, compiled into the binary as brotli streams and decompressed per request.
#pragma once

#include "platform/engine/engine.h"

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace quillmont::platform {

struct EmbeddedFile {
    std::string_view path;          // "/bar.html"
    std::string_view content_type;  // "text/html"
    std::string_view brotli;        // one brotli stream
};

// Produced at build time from the ui folder.
std::span<EmbeddedFile const> embedded_files();

// The application's mark as a 256 x 256 RGBA PNG, for the toast icon file.
std::string_view alert_icon_png();
// The executable's icon at the system's large-icon size (32 x 32) as an RGBA PNG: the stand-in's
// default window icon.
std::string_view window_icon_png();

[[nodiscard]] std::expected<std::string, std::string> brotli_decompress(std::string_view stream);

// The embedded files, each decompressed once on first use and kept (they are small) by every
// copy of the table. Any thread.
class AssetTable {
public:
    explicit AssetTable(std::span<EmbeddedFile const> files) : m_files(files), m_bodies(std::make_shared<Bodies>()) { }
    std::span<EmbeddedFile const> files() const { return m_files; }
    EmbeddedFile const* find(std::string_view path) const;
    // The file's content, decompressed.
    [[nodiscard]] std::expected<std::string, std::string> body(EmbeddedFile const& file) const;
    // Decompresses every file now, so that no page waits for it later: run beside the browser's start.
    void warm() const;

private:
    struct Bodies {
        std::mutex mutex;
        std::map<std::string_view, std::string, std::less<>> by_path;
    };
    std::span<EmbeddedFile const> m_files;
    std::shared_ptr<Bodies> m_bodies;
};

// The placeholder a page writes in the nonce attribute of its inline <style>.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QM_STYLE_NONCE__";

// Answers a request for `path` on the internal origin: the file with its content type; HTML
// pages with the content security policy, their style nonce filled in fresh for each answer.
ServedResponse serve_asset(AssetTable const& table, std::string_view content_security_policy, std::string_view path);

}  // namespace quillmont::platform
