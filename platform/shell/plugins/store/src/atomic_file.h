#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace shell::plugins {

// The whole file, or nothing when it does not exist.
std::expected<std::optional<std::string>, Error> read_whole_file(const std::filesystem::path& file);

// Replaces the file's content in one step, so a crash leaves either the old or the new content:
// written to a fresh file beside it, flushed to disk, then renamed over it. Missing folders are
// created. A symlink in the file's place is replaced, never followed.
std::expected<void, Error> replace_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace shell::plugins
