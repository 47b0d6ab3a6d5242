#pragma once

#include <expected>
#include <string>

#include <shell/app.h>

namespace reelkeeper {

// The setup hook: runs once on the main thread when the event loop is ready and window "main" exists.
std::expected<void, std::string> setup_app(shell::AppHandle& app);

}  // namespace reelkeeper
