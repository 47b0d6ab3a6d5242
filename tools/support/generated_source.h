#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the build-time generators that write C++ sources.
namespace reelkeeper::tools {

// A C++ string literal with the same bytes as `text` (UTF-8 passes through unchanged).
std::string cpp_string_literal(std::string_view text);

// `constexpr std::uint8_t <name>[] = {...};` holding `bytes`; a zero-length array is not valid
// C++, so an empty input gets one padding byte the caller must not count.
std::string cpp_byte_array(std::string_view name, std::span<const std::uint8_t> bytes);

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

// Writes only when the content differs, so an unchanged output keeps its time stamp and
// nothing downstream rebuilds.
bool write_if_changed(const std::filesystem::path& path, std::string_view content);

// Prints "<tool>: <message>" to standard error and returns the process failure code.
int fail(std::string_view tool, std::string_view message);

}  // namespace reelkeeper::tools
