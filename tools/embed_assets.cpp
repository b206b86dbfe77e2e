// Build-time tool: turns every file under the front-end folder into one brotli stream (window
// 2^22) and writes the C++ table the program serves its built-in pages from.
//   qm_embed_assets <ui folder> <output .cpp>
// With --bytes it embeds one file as it is, behind a function that answers its bytes:
//   qm_embed_assets --bytes <function name> <file> <output .cpp>
// The function is named below quillmont: "platform::alert_icon_png" is quillmont::platform's.
// Where compression does not pay (pictures that are compressed already), the stream holds the
// bytes in one uncompressed meta-block, so the served file is byte for byte the source file.

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;

class BitWriter {
public:
    void put(std::uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            if (m_used == 0)
                m_bytes.push_back(0);
            if (value & (1u << i))
                m_bytes.back() |= static_cast<std::uint8_t>(1u << m_used);
            m_used = (m_used + 1) % 8;
        }
    }
    void pad_to_byte() { m_used = 0; }
    void append_bytes(std::string const& data)
    {
        pad_to_byte();
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    }
    std::string take() { return { m_bytes.begin(), m_bytes.end() }; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_used { 0 };
};

// RFC 7932: stream header, uncompressed meta-blocks of at most 2^24 bytes, an empty last block.
std::string brotli_stored(std::string const& data)
{
    BitWriter out;
    out.put(1, 1);                   // WBITS is not 16
    out.put(kWindowBits - 17, 3);    // WBITS = 17 + value
    for (std::size_t offset = 0; offset < data.size(); offset += (1u << 24)) {
        auto const length = std::min<std::size_t>(data.size() - offset, 1u << 24);
        auto const mlen_minus_one = static_cast<std::uint32_t>(length - 1);
        int nibbles = 4;
        while (nibbles < 6 && (mlen_minus_one >> (nibbles * 4)) != 0)
            ++nibbles;
        out.put(0, 1);               // ISLAST: an uncompressed block is never the last
        out.put(nibbles - 4, 2);     // MNIBBLES
        out.put(mlen_minus_one, nibbles * 4);
        out.put(1, 1);               // ISUNCOMPRESSED
        out.append_bytes(data.substr(offset, length));
    }
    out.put(1, 1);                   // ISLAST
    out.put(1, 1);                   // ISLASTEMPTY
    return out.take();
}

std::string brotli_compressed(std::string const& data)
{
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, data.size(),
            reinterpret_cast<std::uint8_t const*>(data.data()), &size, reinterpret_cast<std::uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

std::string content_type_of(fs::path const& path)
{
    auto const ext = path.extension().string();
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

std::string c_string_literal(std::string const& bytes)
{
    std::ostringstream out;
    out << '"';
    int column = 0;
    for (unsigned char c : bytes) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\%03o", c);
        out << buffer;
        if (++column == 40) {
            out << "\"\n    \"";
            column = 0;
        }
    }
    out << '"';
    return out.str();
}

// Writes a generated source, making its folder first: Ninja makes an output's folder before it
// runs the command, a makefile generator leaves that to the command.
int write_output(fs::path const& output, std::string const& text)
{
    std::error_code made;
    if (output.has_parent_path())
        fs::create_directories(output.parent_path(), made);
    errno = 0;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out)
        return 0;
    auto const reason = made ? made.message() : std::string(errno ? std::strerror(errno) : "the write failed");
    std::fprintf(stderr, "qm_embed_assets: cannot write %s: %s\n", output.c_str(), reason.c_str());
    return 1;
}

}  // namespace

int embed_bytes(std::string const& function, fs::path const& file, char const* output)
{
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "qm_embed_assets: cannot read %s\n", file.c_str());
        return 1;
    }
    std::string space = "quillmont";
    std::string name = function;
    if (auto const split = function.rfind("::"); split != std::string::npos) {
        space += "::" + function.substr(0, split);
        name = function.substr(split + 2);
    }
    std::ostringstream out;
    out << "// Generated by qm_embed_assets from " << file.filename().string() << ". Do not edit.\n"
        << "#include <string_view>\n\n"
        << "namespace " << space << " {\n\n"
        << "std::string_view " << name << "()\n{\n"
        << "    static constexpr char kData[] =\n        " << c_string_literal(data) << ";\n"
        << "    return { kData, " << data.size() << " };\n}\n\n"
        << "}  // namespace " << space << "\n";
    return write_output(output, out.str());
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--bytes")
        return embed_bytes(argv[2], argv[3], argv[4]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <ui folder> <output.cpp>\n", argv[0]);
        return 2;
    }
    fs::path const root = argv[1];
    std::vector<fs::path> files;
    for (auto const& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::ostringstream out;
    out << "// Generated by qm_embed_assets from the ui folder. Do not edit.\n"
        << "#include \"platform/app/assets.h\"\n\n"
        << "namespace quillmont::platform {\n\n"
        << "namespace {\n";
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string stream = files[i].extension() == ".png" ? std::string() : brotli_compressed(data);
        if (stream.empty() || stream.size() >= data.size())
            stream = brotli_stored(data);
        out << "constexpr char kData" << i << "[] =\n    " << c_string_literal(stream) << ";\n";
        auto const web_path = "/" + fs::relative(files[i], root).generic_string();
        entries.push_back("    { \"" + web_path + "\", \"" + content_type_of(files[i]) + "\", { kData" + std::to_string(i)
            + ", " + std::to_string(stream.size()) + " } },\n");
    }
    out << "}  // namespace\n\n"
        << "std::span<EmbeddedFile const> embedded_files()\n{\n"
        << "    static constexpr EmbeddedFile kFiles[] = {\n";
    for (auto const& entry : entries)
        out << entry;
    if (entries.empty())
        out << "        { \"\", \"\", {} },\n";
    out << "    };\n    return { kFiles, " << entries.size() << " };\n}\n\n"
        << "}  // namespace quillmont::platform\n";

    return write_output(argv[2], out.str());
}
