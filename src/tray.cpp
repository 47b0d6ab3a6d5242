#include "tray.h"

namespace reelkeeper {

std::expected<void, std::string> setup_app(shell::AppHandle&) { return {}; }

}  // namespace reelkeeper
