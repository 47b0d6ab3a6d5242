#pragma once

#include "detail/backend.h"
#include "shell/plugin.h"

namespace shell::detail {

// The core module "window": the page's read-only questions about the application's windows and
// the monitors, answered with what the backend sees now. The granted commands that would change
// a window, and those of other systems, are refused with a text naming them.
class WindowModule final : public Plugin {
public:
    explicit WindowModule(const Backend& backend) : backend_(backend) {}

    std::string_view name() const override { return "window"; }
    bool handle(std::string_view command, Invoke& call) override;

private:
    const Backend& backend_;
};

}  // namespace shell::detail
