#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/context.h>
#include <shell/runtime.h>
#include <shell/state.h>

namespace reelkeeper::test {

// One runtime for every fake application of the process: a task may hold the last reference to
// its application, and a runtime must not be torn down from one of its own workers.
inline shell::Runtime& shared_runtime() {
    static shell::Runtime runtime(2);
    return runtime;
}

// An application with states, a real async runtime, a log of emitted events and the plugins a
// test hands it, and nothing else. Work for the main thread runs at once.
class FakeApp : public shell::AppHandle {
public:
    struct Emitted {
        std::string event;
        shell::Json payload;
    };
    struct PageCallback {
        std::string webview_label;
        std::uint64_t callback_id;
        shell::Json argument;
    };

    // `executable` may be the error of a failed read of the program's own path.
    explicit FakeApp(std::expected<std::filesystem::path, shell::Error> executable =
                         std::filesystem::path("/nonexistent/marrowfin-reelkeeper"))
        : executable_(std::move(executable)) {}

    shell::StateRegistry registry;

    void add_plugin(std::string name, shell::Plugin& plugin) { plugins_[std::move(name)] = &plugin; }
    void set_identifier(std::string identifier) { context_.config.identifier = std::move(identifier); }
    void set_product_name(std::string name) { context_.package_info.name = std::move(name); }
    void set_package(std::string package_name, shell::Icon icon) {
        context_.package_info.package_name = std::move(package_name);
        context_.default_window_icon = std::move(icon);
    }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

    std::vector<PageCallback> page_callbacks() const {
        std::lock_guard lock(mutex_);
        return page_callbacks_;
    }

    const shell::StateRegistry& states() const override { return registry; }
    const shell::AppContext& context() const override { return context_; }
    shell::Runtime& runtime() override { return shared_runtime(); }
    shell::ResourceTable& resources() override { return resources_; }
    void emit(std::string_view event, const shell::Json& payload) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(event), payload});
    }
    void run_page_callback(const shell::WebviewRef& webview, std::uint64_t callback_id, shell::Json argument) override {
        std::lock_guard lock(mutex_);
        page_callbacks_.push_back({webview.window_label(), callback_id, std::move(argument)});
    }
    void run_on_main_thread(std::function<void()> work) override { work(); }
    shell::Window* window(std::string_view) override { return nullptr; }
    shell::Plugin* plugin(std::string_view name) override {
        const auto found = plugins_.find(name);
        return found == plugins_.end() ? nullptr : found->second;
    }
    void exit(int) override {}
    std::expected<std::filesystem::path, shell::Error> executable_path() const override { return executable_; }

private:
    std::expected<std::filesystem::path, shell::Error> executable_;
    shell::AppContext context_;
    shell::ResourceTable resources_;
    std::map<std::string, shell::Plugin*, std::less<>> plugins_;
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
    std::vector<PageCallback> page_callbacks_;
};

}  // namespace reelkeeper::test
