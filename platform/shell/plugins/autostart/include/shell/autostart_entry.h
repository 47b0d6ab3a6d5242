#pragma once

#include "shell/error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell::autostart {

// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and the entry named after the product.
std::filesystem::path entry_path(std::string_view product_name);

// The program as a desktop entry's Exec value: quoted, with the characters that quoting and the
// file's string rules reserve escaped, so any path starts the same program.
std::string exec_value(const std::filesystem::path& program);

// The whole entry that starts `program` at log-in.
std::string entry_text(std::string_view product_name, const std::filesystem::path& program);

bool is_enabled(const std::filesystem::path& entry);
// Writes the entry anew through a fresh file of its own, never through a planted link.
std::expected<void, Error> enable(const std::filesystem::path& entry, const std::string& text);
// Nothing to do when there is no entry.
std::expected<void, Error> disable(const std::filesystem::path& entry);

}  // namespace shell::autostart
