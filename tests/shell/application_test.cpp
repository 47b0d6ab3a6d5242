/*
 * Tests an Application wired to a FakeBackend that records window labels, evaluated scripts and
 * posted work instead of showing anything. The fixture builds one "main" window, a grant list,
 * package info and a command handler that answers "greet" and "open_channel". Page calls enter
 * through the on_call hook captured by create_window, and run_posted drains queued work on the
 * test thread, which the backend treats as the main thread. The tests check that events and
 * channel messages sent from workers reach scripts only after run_posted, that on_page_started
 * ends subscriptions and channels, and what the core app and window commands answer.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "detail/application.h"
#include "detail/page_global.h"
#include "reply_recorder.h"
#include "shell/channel.h"

namespace {

using reelkeeper::test::CallAnswer;
using reelkeeper::test::ReplyRecorder;
using shell::Json;

// A backend without a display: posted work waits until the test runs it as the main thread.
class FakeBackend final : public shell::detail::Backend {
public:
    std::expected<void, std::string> initialize(const shell::AppContext&) override { return {}; }
    std::expected<void, std::string> create_window(const shell::WindowConfig& config,
                                                   const shell::detail::WebviewHooks& given) override {
        // The label list is what webview_labels reports; the hooks are kept so tests can act as
        // the page through on_call and on_page_started.
        labels.push_back(config.label);
        hooks = given;
        return {};
    }
    shell::Window* window(std::string_view) override { return nullptr; }
    std::vector<std::string> webview_labels() const override { return labels; }
    // Scripts are kept in evaluation order, so tests can compare each one with run_callback_script
    // output.
    void evaluate_script(std::string_view label, const std::string& script) override {
        scripts.emplace_back(std::string(label), script);
    }
    std::optional<shell::detail::WindowState> window_state(std::string_view label) const override {
        // Only "main" has a state; any other label gets nullopt, which the test expects to surface
        // as "window not found: settings".
        if (label != "main") return std::nullopt;
        shell::detail::WindowState state;
        state.title = "Fenster";
        state.inner_size = {1500, 1050};
        return state;
    }
    std::vector<shell::detail::MonitorState> monitors() const override { return {}; }
    std::optional<shell::detail::MonitorState> monitor_at(shell::detail::PixelPosition) const override {
        return std::nullopt;
    }
    // A fixed cursor, expected back from plugin:window|cursor_position as {"x":3,"y":4}.
    shell::detail::PixelPosition cursor_position() const override { return {3, 4}; }
    void post(std::function<void()> work) override {
        // Locked because workers post here, as emit does from a std::thread in the event test.
        std::lock_guard lock(mutex);
        posted.push_back(std::move(work));
    }
    // main is the id of the thread that built the backend, the test's own thread, so calls made
    // directly by the test count as main-thread calls.
    bool on_main_thread() const override { return std::this_thread::get_id() == main; }
    void run_loop(std::function<void()>) override {}
    void stop_loop() override {}
    [[noreturn]] void exit_process(int) override { std::abort(); }

    void run_posted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            // Swapping under the lock and running afterwards lets a work item post more without
            // deadlocking; anything it posts waits for the next run_posted.
            work.swap(posted);
        }
        for (auto& w : work) w();
    }

    std::thread::id main = std::this_thread::get_id();
    std::vector<std::string> labels;
    shell::detail::WebviewHooks hooks;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
};

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest() {
        shell::AppContext context;
        context.config.windows.push_back(shell::WindowConfig{});
        context.config.windows.back().label = "main";
        // The grants include "plugin:event|nope", so it fails as "not found" rather than by ACL,
        // and the menu, image and maximize commands, so they reach the "not available" answer.
        for (const char* command :
             {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
              "plugin:event|nope", "plugin:app|version", "plugin:app|name", "plugin:app|shell_version",
              "plugin:app|identifier", "plugin:app|bundle_type", "plugin:window|title", "plugin:window|inner_size",
              "plugin:window|cursor_position", "plugin:window|internal_toggle_maximize", "plugin:menu|popup",
              "plugin:image|new"})
            context.permissions.allow(command);
        context.config.identifier = "com.marrowfin.test";
        context.package_info.name = "Reelkeeper Test";
        context.package_info.version = *shell::SemVer::parse("1.2.3-rc.1");
        // The Application takes ownership; the raw pointer stays usable for inspection while app
        // lives.
        auto owned = std::make_unique<FakeBackend>();
        backend = owned.get();
        app = std::make_shared<shell::detail::Application>(
            std::move(context), std::make_shared<shell::StateRegistry>(), std::vector<std::unique_ptr<shell::Plugin>>{},
            [this](shell::Invoke& call) {
                // Builds a Channel from the number under "onMessage" and keeps a copy for the
                // test. Returning false for any other command makes the call end as "Command … not
                // found".
                if (call.command == "open_channel") {
                    channels.push_back(
                        *shell::Channel::from_argument(call.webview, std::get<Json>(call.payload)["onMessage"]));
                    call.reply.resolve(nullptr);
                    return true;
                }
                if (call.command != "greet") return false;
                call.reply.resolve("Hello");
                return true;
            },
            std::move(owned), 2);
        // This is what calls FakeBackend::create_window for "main" and so stores the hooks every
        // later call goes through.
        EXPECT_TRUE(app->create_windows().has_value());
    }

    // One call from the page of window "main"; answers what came back.
    CallAnswer call(std::string command, Json args = Json::object()) {
        auto sink = std::make_shared<ReplyRecorder>();
        // Queued work is drained right after the call, so answers posted to the main thread are in
        // the sink before the single answer is checked.
        backend->hooks.on_call({"main", std::move(command), std::move(args), sink});
        backend->run_posted();
        auto answers = sink->answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? CallAnswer{} : answers.front();
    }

    FakeBackend* backend = nullptr;
    std::vector<shell::Channel> channels;
    std::shared_ptr<shell::detail::Application> app;
};

TEST_F(ApplicationTest, PageCallsReachTheHandlerOrAreNotFound) {
    EXPECT_EQ(call("greet").value, Json("Hello"));
    EXPECT_EQ(call("save_clip").error, "Command save_clip not found");
}

TEST_F(ApplicationTest, EventsFromAWorkerReachTheSubscribedPageOnTheMainThread) {
    // Only handler 17 listens to "replay-clip-saved"; handler 18 listens to "other" and must not
    // get a script.
    const auto subscribed =
        call("plugin:event|listen", {{"event", "replay-clip-saved"}, {"target", {{"kind", "Any"}}}, {"handler", 17}});
    ASSERT_TRUE(subscribed.value && subscribed.value->is_number_unsigned());
    call("plugin:event|listen", {{"event", "other"}, {"handler", 18}});

    // The worker is joined before the check, so any script it could have evaluated directly would
    // already be there.
    std::thread([this] { app->emit("replay-clip-saved", Json{{"output_path", "/v/c.mp4"}}); }).join();
    EXPECT_TRUE(backend->scripts.empty()) << "web views are only touched on the main thread";
    backend->run_posted();

    ASSERT_EQ(backend->scripts.size(), 1u);
    EXPECT_EQ(backend->scripts[0].first, "main");
    // The callback argument carries the event name, the subscription id that listen returned, and
    // the payload.
    const Json argument{
        {"event", "replay-clip-saved"}, {"id", *subscribed.value}, {"payload", {{"output_path", "/v/c.mp4"}}}};
    EXPECT_EQ(backend->scripts[0].second, shell::detail::run_callback_script(17, argument));
}

TEST_F(ApplicationTest, UnlistenAndReloadEndSubscriptions) {
    // Unlisten by the id of the first subscription leaves only handler 2. The emit below comes
    // from the main thread, so its script appears without run_posted.
    const auto first = call("plugin:event|listen", {{"event", "e"}, {"handler", 1}});
    call("plugin:event|listen", {{"event", "e"}, {"handler", 2}});
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "e"}, {"eventId", *first.value}}).value, Json(nullptr));
    app->emit("e", 1);
    ASSERT_EQ(backend->scripts.size(), 1u);
    EXPECT_NE(backend->scripts[0].second.find("runCallback(2,"), std::string::npos);

    // A page start in "main" drops every subscription of that page, so the next emit produces no
    // script.
    backend->hooks.on_page_started("main");
    backend->scripts.clear();
    app->emit("e", 2);
    EXPECT_TRUE(backend->scripts.empty());
}

TEST_F(ApplicationTest, EventCommandsCheckTheirArguments) {
    // A space in the name is refused, and so is a listen without a handler.
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}).error.has_value());
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "ok"}}).error.has_value());
    EXPECT_EQ(call("plugin:event|nope").error, "Command plugin:event|nope not found");
}

TEST_F(ApplicationTest, PageEmitsReachEveryListener) {
    call("plugin:event|listen", {{"event", "ping"}, {"handler", 5}});
    EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}, {"payload", "x"}}).value, Json(nullptr));
    ASSERT_EQ(backend->scripts.size(), 1u);
    // The search text relies on the payload being serialized without spaces after the colon.
    EXPECT_NE(backend->scripts[0].second.find("\"payload\":\"x\""), std::string::npos);
}

TEST_F(ApplicationTest, ChannelMessagesCarryTheirOrderAndEndWithThePage) {
    call("open_channel", {{"onMessage", 41}});
    ASSERT_EQ(channels.size(), 1u);
    const shell::Channel channel = channels[0];
    std::thread([&] { channel.send("from a worker"); }).join();
    // Sent from the main thread, this message is evaluated during send, before the worker's posted
    // one runs.
    channel.send(Json{{"state", "Pressed"}});
    backend->run_posted();
    ASSERT_EQ(backend->scripts.size(), 2u);
    // Sent first on a worker, it reaches the main thread last; its index keeps its place.
    EXPECT_EQ(backend->scripts[0].second,
              shell::detail::run_callback_script(41, Json{{"index", 1}, {"message", {{"state", "Pressed"}}}}));
    EXPECT_EQ(backend->scripts[1].second,
              shell::detail::run_callback_script(41, Json{{"index", 0}, {"message", "from a worker"}}));

    // After a page start the channel's callback number is no longer used, even for work already
    // queued.
    backend->hooks.on_page_started("main");
    backend->scripts.clear();
    channel.send("too late");
    backend->run_posted();
    EXPECT_TRUE(backend->scripts.empty()) << "the number may name another function of the new page";
}

TEST(ChannelArgument, OnlyACallbackNumberNamesAChannel) {
    const shell::WebviewRef webview("main", nullptr);
    // Only a non-negative integer makes a channel; negative, fractional, string, null and object
    // values are refused.
    EXPECT_EQ(shell::Channel::from_argument(webview, 7)->id(), 7u);
    for (const Json& value : {Json(-1), Json(1.5), Json("7"), Json(nullptr), Json::object()})
        EXPECT_FALSE(shell::Channel::from_argument(webview, value).has_value()) << value.dump();
}

TEST_F(ApplicationTest, CoreModulesAnswerWhatTheApplicationAndItsWindowsAre) {
    struct Case {
        const char* command;
        Json args;
        Json value;
    };
    const Case cases[] = {
        {"plugin:app|version", Json::object(), "1.2.3-rc.1"},
        {"plugin:app|name", Json::object(), "Reelkeeper Test"},
        {"plugin:app|shell_version", Json::object(), "0.1.0"},
        {"plugin:app|identifier", Json::object(), "com.marrowfin.test"},
        {"plugin:app|bundle_type", Json::object(), nullptr},
        {"plugin:window|title", Json::object(), "Fenster"},
        {"plugin:window|inner_size", {{"label", "main"}}, {{"width", 1500}, {"height", 1050}}},
        {"plugin:window|cursor_position", Json::object(), {{"x", 3}, {"y", 4}}},
    };
    // Each case checks that no error came and the value matches, including a null bundle_type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto answer = call(c.command, c.args);
        EXPECT_EQ(answer.error, std::nullopt);
        EXPECT_EQ(answer.value, c.value);
    }
    // Any label other than "main" has no window state here.
    EXPECT_EQ(call("plugin:window|title", {{"label", "settings"}}).error, "window not found: settings");
}

TEST_F(ApplicationTest, GrantedCommandsTheProgramDoesNotProvideSaySo) {
    // These are granted, so the failure is not by ACL but because nothing in the program provides
    // them.
    for (const char* command : {"plugin:menu|popup", "plugin:image|new", "plugin:window|internal_toggle_maximize"})
        EXPECT_EQ(call(command).error, "Command " + std::string(command) + " is not available in this program");
}

TEST_F(ApplicationTest, RunOnMainThreadQueuesFromOtherThreadsOnly) {
    int ran = 0;
    // On the main thread the work runs inline; from a worker it is queued and runs only in
    // run_posted.
    app->run_on_main_thread([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    std::thread([&] { app->run_on_main_thread([&] { ++ran; }); }).join();
    EXPECT_EQ(ran, 1);
    backend->run_posted();
    EXPECT_EQ(ran, 2);
}

}  // namespace
