// Zip archives written byte by byte, so a test can make exactly the record it needs: a lying
// size, an encryption flag, a link's mode, a name in code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmont::test {

struct ZipEntry {
    std::string name;              // raw bytes
    std::string data;              // as stored (already compressed for method 8)
    std::uint16_t method = 0;      // 0 stored, 8 deflated
    std::uint64_t declared = 0;    // uncompressed size in the records
    std::uint32_t crc = 0;
    std::uint16_t flags = 0;       // bit 0 encrypted, bit 11 UTF-8 name
    std::uint32_t unix_mode = 0;   // 0: written by a DOS system, no Unix mode
};

inline std::uint32_t crc32_of(std::string const& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A plain file, stored as is.
inline ZipEntry stored(std::string name, std::string data, std::uint32_t unix_mode = 0100644)
{
    ZipEntry entry { .name = std::move(name), .data = std::move(data), .unix_mode = unix_mode };
    entry.declared = entry.data.size();
    entry.crc = crc32_of(entry.data);
    return entry;
}

inline ZipEntry folder(std::string name)
{
    return ZipEntry { .name = std::move(name), .unix_mode = 040755 };
}

// `content` in one final stored deflate block: a valid deflate stream without a compressor,
// whose declared size may be set to anything.
inline ZipEntry deflated(std::string name, std::string const& content, std::uint64_t declared)
{
    std::string block;
    block += '\x01';
    std::uint16_t const length = static_cast<std::uint16_t>(content.size());
    block += static_cast<char>(length & 0xFF);
    block += static_cast<char>(length >> 8);
    block += static_cast<char>(~length & 0xFF);
    block += static_cast<char>((~length >> 8) & 0xFF);
    block += content;
    return ZipEntry { .name = std::move(name), .data = block, .method = 8, .declared = declared,
        .crc = crc32_of(content), .unix_mode = 0100644 };
}

inline std::string build_zip(std::vector<ZipEntry> const& entries)
{
    auto put16 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::string& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    std::string body;
    std::string central;
    for (auto const& e : entries) {
        std::uint32_t const offset = static_cast<std::uint32_t>(body.size());
        std::uint32_t const declared = static_cast<std::uint32_t>(e.declared);
        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, e.flags);
        put16(body, e.method);
        put16(body, 0);
        put16(body, 0x21);
        put32(body, e.crc);
        put32(body, static_cast<std::uint32_t>(e.data.size()));
        put32(body, declared);
        put16(body, static_cast<std::uint32_t>(e.name.size()));
        put16(body, 0);
        body += e.name;
        body += e.data;

        put32(central, 0x02014b50);
        put16(central, e.unix_mode ? (3u << 8) | 20 : 20);
        put16(central, 20);
        put16(central, e.flags);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, e.crc);
        put32(central, static_cast<std::uint32_t>(e.data.size()));
        put32(central, declared);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.unix_mode << 16);
        put32(central, offset);
        central += e.name;
    }
    std::string out = body + central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, static_cast<std::uint32_t>(body.size()));
    put16(out, 0);
    return out;
}

}  // namespace quillmont::test
