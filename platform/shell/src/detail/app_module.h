#pragma once

#include "shell/context.h"
#include "shell/plugin.h"

namespace shell::detail {

// The shell's own version, answered by "plugin:app|shell_version".
inline constexpr const char* shell_version_text = "0.1.0";

// The core module "app": what the application is (name, version, identifier, packaging) and
// subscriptions to application events, of which a desktop raises none.
class AppModule final : public Plugin {
public:
    explicit AppModule(const AppContext& context) : context_(context) {}

    std::string_view name() const override { return "app"; }
    bool handle(std::string_view command, Invoke& call) override;

private:
    const AppContext& context_;
};

}  // namespace shell::detail
