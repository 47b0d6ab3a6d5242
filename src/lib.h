#pragma once

namespace reelkeeper {

// Builds the application on the window shell and runs its event loop on the calling (main)
// thread. The process ends from inside the loop; any failure on the way is fatal.
void run();

}  // namespace reelkeeper
