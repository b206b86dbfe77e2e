/*
 * Serves the embedded pages. find scans the table for a path, body decompresses a file's brotli
 * stream once and keeps the text in a map shared by every copy of the table, and serve_asset turns
 * a path into a response. HTML answers get the policy header, and a page holding the style nonce
 * placeholder gets a fresh random nonce written into both its text and the policy's style-src.
 * warm only calls body for each file so that later requests find it cached.
 */
#include "platform/app/assets.h"

#include "platform/crypto/random.h"

#include <brotli/decode.h>

#include <cstdint>

namespace quillmont::platform {

EmbeddedFile const* AssetTable::find(std::string_view path) const
{
    // A linear scan; if two entries share a path, the first one wins.
    for (auto const& file : m_files)
        if (file.path == path)
            return &file;
    return nullptr;
}

std::expected<std::string, std::string> AssetTable::body(EmbeddedFile const& file) const
{
    {
        std::lock_guard lock(m_bodies->mutex);
        if (auto it = m_bodies->by_path.find(file.path); it != m_bodies->by_path.end())
            return it->second;
    }
    // Decompression runs outside the lock so other files are not held up; two threads may decode
    // the same file at once, and try_emplace then keeps whichever result was stored first.
    auto body = brotli_decompress(file.brotli);
    // A failed decode is not cached, so the next request tries again.
    if (!body)
        return body;
    std::lock_guard lock(m_bodies->mutex);
    m_bodies->by_path.try_emplace(file.path, *body);
    return body;
}

void AssetTable::warm() const
{
    for (auto const& file : m_files)
        (void)body(file);  // only fills the cache; a file is looked up again when served
}

std::expected<std::string, std::string> brotli_decompress(std::string_view stream)
{
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::unexpected("out of memory");
    std::string out;
    auto const* next_in = reinterpret_cast<std::uint8_t const*>(stream.data());
    std::size_t available_in = stream.size();
    BrotliDecoderResult result;
    do {
        std::uint8_t buffer[16384];
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        // Each pass fills at most the 16 KiB buffer, and the loop goes on only while the decoder
        // reports that it ran out of output space; a truncated stream stops asking for more output
        // and falls to the damaged-stream error.
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::unexpected("damaged brotli stream");
    return out;
}

ServedResponse serve_asset(AssetTable const& table, std::string_view policy, std::string_view path)
{
    auto const* file = table.find(path);
    if (!file)
        return { 404, "text/plain", "Not Found", {} };
    auto body = table.body(*file);
    if (!body)
        return { 500, "text/plain", "Internal Server Error", {} };

    ServedResponse response { 200, std::string(file->content_type), std::move(*body), {} };
    response.headers.emplace_back("Cache-Control", "no-store");
    if (file->content_type != "text/html")
        return response;

    std::string csp(policy);
    if (response.body.find(kStyleNoncePlaceholder) != std::string::npos) {
        auto const nonce = random_hex(16);
        for (auto at = response.body.find(kStyleNoncePlaceholder); at != std::string::npos;
             at = response.body.find(kStyleNoncePlaceholder, at + nonce.size()))
            response.body.replace(at, kStyleNoncePlaceholder.size(), nonce);
        // The nonce goes into style-src, which then makes 'unsafe-inline' moot in this page.
        auto const style = csp.find("style-src");
        if (style != std::string::npos) {
            // The nonce source goes at the end of the style-src directive, before its ';' or at
            // the policy's end when it is the last directive; a policy without style-src is left
            // unchanged.
            auto const end = csp.find(';', style);
            csp.insert(end == std::string::npos ? csp.size() : end, " 'nonce-" + nonce + "'");
        }
    }
    response.headers.emplace_back("Content-Security-Policy", std::move(csp));
    return response;
}

}  // namespace quillmont::platform
