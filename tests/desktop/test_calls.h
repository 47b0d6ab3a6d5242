#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fake_app.h"
#include "plugin_call.h"

namespace reelkeeper::test {

// The fake application with a product name.
class NamedApp : public FakeApp {
public:
    using FakeApp::FakeApp;
    void set_product_name(std::string name) { context_.package_info.name = std::move(name); }
    void set_package(std::string package_name, shell::Icon icon) {
        context_.package_info.package_name = std::move(package_name);
        context_.default_window_icon = std::move(icon);
    }
    const shell::AppContext& context() const override { return context_; }

private:
    shell::AppContext context_;
};

// One call straight to the plugin, as the bridge hands it over after the permission check.
inline PluginAnswer call_plugin(FakeApp& app, shell::Plugin& plugin, const std::string& command,
                                shell::Json args = shell::Json::object(),
                                std::optional<shell::ResolvedPermission> grant = std::nullopt) {
    return call_plugin(plugin, std::shared_ptr<shell::AppHandle>(&app, [](shell::AppHandle*) {}), command,
                       std::move(args), std::move(grant));
}

}  // namespace reelkeeper::test
