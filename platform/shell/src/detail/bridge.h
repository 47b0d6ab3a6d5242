#pragma once

#include <functional>
#include <string_view>

#include "shell/builder.h"
#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/plugin.h"

namespace shell::detail {

// Routes one page call: plugin calls through the permission check to their plugin, every other
// name to the application's command handler. Whatever nobody takes is rejected here, so each call
// is answered (or handed on) exactly once.
class Bridge {
public:
    using PluginLookup = std::function<Plugin*(std::string_view name)>;

    Bridge(const PermissionTable& permissions, PluginLookup plugins, CommandHandler handler);

    // Main thread. A fault escaping a handler is fatal: no exception crosses a command boundary.
    void route(Invoke call) const;

private:
    void route_plugin(Invoke& call, std::string_view plugin, std::string_view command) const;

    const PermissionTable& permissions_;
    PluginLookup plugins_;
    CommandHandler handler_;
};

}  // namespace shell::detail
