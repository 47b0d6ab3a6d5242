#pragma once

#include <string>
#include <string_view>

#include "shell/invoke.h"

namespace shell {

class AppHandle;

// A plugin answers the page's calls "plugin:<name>|<command>" that passed the permission check.
class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;

    // Once, on the main thread, when the application is built and before any window exists.
    virtual void initialize(AppHandle& /*app*/) {}

    // Script run in every page before the page's own scripts.
    virtual std::string page_script() const { return {}; }

    // Takes the call and answers true, or answers false (without replying) for an unknown
    // command, which the bridge then rejects.
    virtual bool handle(std::string_view command, Invoke& call) = 0;
};

}  // namespace shell
