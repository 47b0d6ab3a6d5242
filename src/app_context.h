#pragma once

#include "shell/context.h"

namespace reelkeeper {

// The application context from the manifest compiled into the program, with the page files
// handed in. Built once at start-up; the shell only reads it afterwards.
shell::AppContext build_app_context(shell::PageFiles pages);

}  // namespace reelkeeper
