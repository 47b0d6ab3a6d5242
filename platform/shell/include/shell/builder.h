#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/plugin.h"
#include "shell/state.h"

namespace shell {

// Gives back false, without answering, for a command it does not know.
using CommandHandler = std::function<bool(Invoke& call)>;
using SetupHook = std::function<std::expected<void, std::string>(AppHandle& app)>;
// Runs on the main thread when the session or the user asks the process to end (SIGTERM, SIGINT,
// SIGHUP); a second such signal ends the process at once.
using EndRequestHandler = std::function<void(AppHandle& app)>;
// Gets an http or https link the user followed in a page; the page itself never leaves the local
// origin. Main thread.
using ExternalLinkHandler = std::function<void(AppHandle& app, const std::string& url)>;
// Runs on the main thread of the program that runs when it is started again in the same session.
using SecondStartHandler = std::function<void(AppHandle& app)>;

// Collects what the application is built from until the run.
class Builder {
public:
    static Builder default_builder() { return Builder(); }

    Builder& setup(SetupHook hook) {
        setup_ = std::move(hook);
        return *this;
    }
    Builder& plugin(std::unique_ptr<Plugin> plugin) {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    template <class T, class... Args>
    Builder& manage(Args&&... args) {
        states_->emplace<T>(std::forward<Args>(args)...);
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler) {
        handler_ = std::move(handler);
        return *this;
    }
    Builder& on_end_request(EndRequestHandler handler) {
        end_request_ = std::move(handler);
        return *this;
    }
    // Without one, such links are dropped.
    Builder& external_links(ExternalLinkHandler handler) {
        external_links_ = std::move(handler);
        return *this;
    }
    // With one, the program runs once per session (per session bus): a later start hands over to
    // the running program, which runs the handler, and ends with code 0 before it opens anything.
    Builder& on_second_start(SecondStartHandler handler) {
        second_start_ = std::move(handler);
        return *this;
    }

    // Builds the application on the calling (main) thread and runs its event loop. Returns only
    // when the application could not be built; a requested exit ends the process from the loop.
    std::expected<void, std::string> run(AppContext context) &&;

    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
    const StateRegistry& states() const { return *states_; }

private:
    Builder() = default;

    SetupHook setup_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
    CommandHandler handler_;
    EndRequestHandler end_request_;
    ExternalLinkHandler external_links_;
    SecondStartHandler second_start_;
};

}  // namespace shell
