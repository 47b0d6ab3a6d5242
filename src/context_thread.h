#pragma once

#include <cstddef>
#include <functional>

#include <shell/context.h>

namespace reelkeeper {

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

// Runs `build` on a thread of its own with an 8 MiB stack, waits for it and hands back what it
// built. A thread that cannot be started is fatal, and so is a fault inside `build`.
shell::AppContext build_context_on_thread(std::function<shell::AppContext()> build);

}  // namespace reelkeeper
