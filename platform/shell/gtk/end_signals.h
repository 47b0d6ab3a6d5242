#pragma once

#include <functional>

namespace shell::gtk {

// SIGTERM, SIGINT and SIGHUP: the first runs `handler` inside the main loop, any later one ends
// the process at once with the signal's own default action.
void watch_signals_to_end(std::function<void()> handler);

}  // namespace shell::gtk
