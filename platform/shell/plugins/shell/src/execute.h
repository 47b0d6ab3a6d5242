#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/sidecar.h"

namespace shell::plugins {

// Whether the call's runner scope names this program as a sidecar (a deny entry wins). Its entries
// carry no rule for arguments, so they allow the program only without any.
bool runner_scope_allows(const std::optional<ResolvedPermission>& permission, std::string_view program,
                         const std::vector<std::string>& arguments);

// "execute": runs a sidecar of the runner scope to its end and answers its exit code, its signal
// and both outputs as text; anything else is refused as program_not_allowed.
void execute(AppHandle& app, Invoke& call);

}  // namespace shell::plugins
