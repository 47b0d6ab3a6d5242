#pragma once

#include <span>

#include "shell/pages.h"

// The page files and script hashes compiled into the program from the page build.
namespace reelkeeper {

std::span<const shell::PageFile> embedded_page_table();
shell::PageScriptHashes embedded_script_hashes();

}  // namespace reelkeeper
