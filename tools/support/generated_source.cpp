/*
 * Helpers shared by the generators turn text and bytes into C++ literals, read and write whole
 * files, and report failures. write_if_changed compares against the present file before writing
 * anything. fail prints one error line and gives the exit status for main.
 */
#include "generated_source.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

namespace reelkeeper::tools {

std::string cpp_string_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Quote and backslash get a backslash; bytes of 0x80 and above pass through unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // Three octal digits always end the escape, whatever follows.
            out += '\\';
            // Newline, byte 0x0a, becomes \012: the digits 0, 1 and 2 come from bits 7-6, 5-3 and
            // 2-0.
            out += static_cast<char>('0' + ((byte >> 6) & 7));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string cpp_byte_array(std::string_view name, std::span<const std::uint8_t> bytes) {
    std::string out = "constexpr std::uint8_t ";
    out += name;
    out += "[] = {";
    if (bytes.empty()) {
        // C++ allows no empty array, so an empty input is written as one zero byte.
        out += "0";
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A line break comes before every 24th value; the trailing comma after the last value is
        // valid C++.
        out += (i % 24 == 0) ? "\n    " : "";
        out += std::to_string(bytes[i]);
        out += ',';
    }
    out += "\n};\n";
    return out;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() means a read error; reaching the end sets eof and fail, which is normal here.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool write_if_changed(const std::filesystem::path& path, std::string_view content) {
    if (const auto existing = read_file(path);
        existing && std::string_view(reinterpret_cast<const char*>(existing->data()), existing->size()) == content) {
        // An unchanged file is left untouched, so its modification time stays as it was.
        return true;
    }
    std::error_code ignored;
    if (path.has_parent_path()) {
        // Errors are ignored here; a directory that could not be made makes the write below fail.
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    // Write beside the target and rename, so an interrupted run never leaves half a source.
    const auto temporary = std::filesystem::path(path.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) {
            return false;
        }
    }
    std::error_code error;
    // The rename replaces an existing target file.
    std::filesystem::rename(temporary, path, error);
    return !error;
}

int fail(std::string_view tool, std::string_view message) {
    std::cerr << tool << ": " << message << '\n';
    return 1;
}

}  // namespace reelkeeper::tools
