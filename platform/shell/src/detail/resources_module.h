#pragma once

#include "shell/plugin.h"
#include "shell/resources.h"

namespace shell::detail {

// The core module "resources": the page lets go of anything it holds by number.
class ResourcesModule final : public Plugin {
public:
    explicit ResourcesModule(ResourceTable& table) : table_(table) {}

    std::string_view name() const override { return "resources"; }
    bool handle(std::string_view command, Invoke& call) override;

private:
    ResourceTable& table_;
};

}  // namespace shell::detail
