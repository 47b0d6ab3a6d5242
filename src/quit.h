#pragma once

#include <shell/app.h>

namespace reelkeeper {

// Stops a running recording (its file is completed) and a running replay buffer (as its stop
// command does). Failures are ignored: the caller is leaving either way.
void stop_captures(shell::AppHandle& app);

// The program's one way out: stops what runs, then exits with code 0. Asks nothing.
void quit_cleanly(shell::AppHandle& app);

}  // namespace reelkeeper
