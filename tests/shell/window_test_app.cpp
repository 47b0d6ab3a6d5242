// A tiny application on the real window shell, for the window test and for WebDriver sessions.
// It prints one JSON line per step to standard output.
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_context.h"
#include "embedded_page_file.h"
#include "shell/builder.h"
#include "shell/channel.h"
#include "shell/fatal.h"
#include "shell/runtime.h"
#include "window_test_page.h"

namespace {

using reelkeeper::test::brotli;
using shell::Json;

// std::endl flushes each line, so the reading test sees it while the application still runs.
void print_line(const Json& line) { std::cout << line.dump() << std::endl; }

// Returns everything the shell command writes to standard output, or an empty string if it cannot
// start.
std::string command_output(const char* command) {
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

// How many top-level windows the X server shows right now.
int viewable_windows() {
    // Counts visible windows whose name matches any character, one per xdotool output line;
    // returns -1 when the pipeline cannot start or prints no number.
    FILE* pipe = popen("xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l", "r");
    if (pipe == nullptr) return -1;
    int count = -1;
    if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
    pclose(pipe);
    return count;
}

// Answers every call with the command and the scopes its grant brought, and notes it on the output.
class RecordingPlugin final : public shell::Plugin {
public:
    explicit RecordingPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    // Resolves with the command as passed in, without its plugin prefix, plus the allow and deny
    // scopes of the call's permission, or nulls when there is none; it reports every call as
    // handled.
    bool handle(std::string_view command, shell::Invoke& call) override {
        print_line({{"step", "plugin_ran"}, {"command", call.command}});
        const auto& permission = call.permission;
        call.reply.resolve(Json{{"command", command},
                                {"allow", permission ? permission->allow_scopes : Json()},
                                {"deny", permission ? permission->deny_scopes : Json()}});
        return true;
    }

private:
    std::string name_;
};

// Where "write_marker" notes who called it; nothing but the page's top frame may get there.
std::string marker_path;

// Serves the page's own commands and returns false for any other name. Each handled branch either
// answers the reply or hands it to code that answers later.
bool handle(shell::Invoke& call) {
    auto& app = call.webview.app();
    // A byte payload leaves args as an empty object.
    const Json args = std::holds_alternative<Json>(call.payload) ? std::get<Json>(call.payload) : Json::object();
    if (call.command == "report") {
        Json line = args;
        // The loaded step adds what the page cannot see: whether main is visible and how many
        // windows the X server shows.
        if (args.value("step", "") == "loaded") {
            shell::Window* main = app.window("main");
            line["main_visible"] = main != nullptr && main->is_visible();
            line["viewable_windows"] = viewable_windows();
        }
        print_line(line);
        call.reply.resolve(nullptr);
        const std::string step = args.value("step", "");
        // The terminal steps end the application with code 23 after the reply has been resolved.
        if (step == "done" || step == "failed" || step == "origin_done" || step == "origin_failed") app.exit(23);
        return true;
    }
    if (call.command == "write_marker") {
        // Appends one line per caller, so the marker lists in order every caller that reached the
        // command.
        std::ofstream(marker_path, std::ios::app) << args.value("who", std::string("?")) << '\n';
        call.reply.resolve(nullptr);
        return true;
    }
    if (call.command == "greet") {
        call.reply.resolve("Hello, " + args.value("name", std::string()) + "!");
        return true;
    }
    if (call.command == "byte_count") {
        const auto* bytes = std::get_if<shell::Bytes>(&call.payload);
        if (bytes == nullptr) call.reply.reject("expected bytes");
        else call.reply.resolve(Json{{"count", bytes->size()}, {"last", bytes->empty() ? 0 : bytes->back()}});
        return true;
    }
    if (call.command == "echo_from_worker" || call.command == "fail_from_worker" ||
        call.command == "emit_from_worker") {
        // The call is handed whole to a task nobody awaits; it answers from a worker thread.
        app.runtime().spawn([call = std::move(call), args]() -> asio::awaitable<void> {
            co_await shell::sleep_for(std::chrono::milliseconds(50));
            if (call.command == "echo_from_worker") call.reply.resolve(args.at("value"));
            else if (call.command == "fail_from_worker") call.reply.reject("Fehler vom Arbeiter");
            else {
                call.webview.app().emit("ping", args.at("payload"));
                call.reply.resolve(nullptr);
            }
        });
        return true;
    }
    if (call.command == "channel_burst") {
        // Half of the messages from a worker, half from the main thread, racing each other.
        auto channel = shell::Channel::from_argument(call.webview, args.value("onMessage", Json()));
        if (!channel) {
            call.reply.reject("expected a channel");
            return true;
        }
        // The worker gets its own copy of the channel and sends n = 0, 2, …, 98 while this thread
        // sends fifty -1 values, so only the worker's messages carry an order to check.
        std::thread worker([channel = *channel] {
            for (int i = 0; i < 50; ++i) channel.send(Json{{"n", 2 * i}});
        });
        for (int i = 0; i < 50; ++i) channel->send(Json{{"n", -1}});
        // Joining before resolving makes all hundred sends happen before the reply.
        worker.join();
        call.reply.resolve(nullptr);
        return true;
    }
    if (call.command == "show_main") {
        shell::Window* main = app.window("main");
        if (main == nullptr) {
            call.reply.reject("no main window");
            return true;
        }
        main->show();
        // Mapping is asynchronous; the answer waits until the X server shows the window.
        struct Wait {
            shell::Reply reply;
            int tries = 0;
        };
        // Polls every 50 ms on the GLib main loop; after 100 tries without a window, about five
        // seconds, it answers anyway with the count it saw.
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* wait = static_cast<Wait*>(data);
                const int count = viewable_windows();
                // tries only grows while no window is visible, because || stops at the first true
                // side.
                if (count > 0 || ++wait->tries > 100) {
                    // xdotool reports the size of the window's content area.
                    const std::string geometry = command_output(
                        "xdotool search --onlyvisible --name 'Shell Test Window' getwindowgeometry 2>/dev/null"
                        " | sed -n 's/.*Geometry: //p'");
                    wait->reply.resolve(
                        Json{{"viewable_windows", count}, {"geometry", geometry.substr(0, geometry.find('\n'))}});
                    // The Wait owns a copy of the reply and is freed only here, when the source is
                    // removed.
                    delete wait;
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            },
            new Wait{call.reply});
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool driven = false;
    int origin_port = 0;
    // --origin takes the next two arguments as the server port and the marker path and is ignored
    // unless both are present.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--driven") driven = true;
        if (std::string_view(argv[i]) == "--origin" && i + 2 < argc) {
            origin_port = std::stoi(argv[i + 1]);
            marker_path = argv[i + 2];
        }
    }

    static std::vector<std::uint8_t> index_html;
    static std::vector<std::uint8_t> core_js;
    // Both files are served brotli-compressed; the --driven page wins over --origin when both are
    // given.
    index_html = brotli(driven            ? reelkeeper::test::driven_test_page()
                        : origin_port > 0 ? reelkeeper::test::origin_test_page(origin_port)
                                          : reelkeeper::test::window_test_page());
    core_js = brotli(reelkeeper::test::file_text(SHELL_JS_DIR "/core.js"));
    static const shell::PageFile table[] = {{"/index.html", index_html}, {"/core.js", core_js}};

    shell::AppContext context;
    context.config.product_name = "Shell Test";
    context.config.version = *shell::SemVer::parse("0.1.0");
    shell::WindowConfig main;
    main.label = "main";
    main.title = "Shell Test Window";
    main.width = 1000;
    main.height = 700;
    // main starts hidden; only show_main makes it visible.
    main.visible = false;
    context.config.windows.push_back(main);
    context.page_files = shell::PageFiles(table, {});
    // The program's own grants, with plugins that only note what reached them.
    context.permissions = reelkeeper::build_app_context({}).permissions;

    auto builder = shell::Builder::default_builder();
    // The recording plugins named fs and shell receive the plugin:fs and plugin:shell calls that
    // the permissions let through.
    builder.plugin(std::make_unique<RecordingPlugin>("fs")).plugin(std::make_unique<RecordingPlugin>("shell"));
    builder
        .setup([](shell::AppHandle& app) -> std::expected<void, std::string> {
            shell::Window* window = app.window("main");
            print_line({{"step", "setup"},
                        {"main_exists", window != nullptr},
                        {"main_visible", window != nullptr && window->is_visible()}});
            return {};
        })
        .invoke_handler(handle)
        .external_links([](shell::AppHandle&, const std::string& url) {
            print_line({{"step", "external"}, {"url", url}});
        });
    // Any return from run is treated as a build failure, and its error is printed.
    auto outcome = std::move(builder).run(std::move(context));
    std::cerr << "the application could not be built: " << outcome.error() << std::endl;
    return 1;
}
