/*
 * Runs the program's real command bodies through dispatch_command on an app that holds both states
 * and has nothing running. The idle queries answer false, and stopping or saving fails with the
 * program's fixed German texts. A name that differs only in case is not taken and is never
 * answered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "fake_app.h"
#include "reply_recorder.h"

namespace reelkeeper::test {
namespace {

using shell::Json;

// The program's own bodies behind the dispatcher, as the page finds them right after start:
// both states there, nothing running.
TEST(ProgramCommands, AFreshStartFindsBothStatesIdle) {
    // Both states must be registered, or dispatch stops at the state lookup.
    auto app = std::make_shared<FakeApp>();
    app->registry.emplace<RecordingState>();
    app->registry.emplace<ReplayBufferState>();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"greet", R"(ok "Hello, Ana! You've been greeted from C++!")"},
        {"recording_active", "ok false"},
        {"replay_buffer_active", "ok false"},
        {"stop_recording", "error Keine laufende Aufnahme."},
        {"stop_replay_buffer", "error Replay-Buffer läuft nicht."},
        {"save_replay_clip", "error Replay-Buffer läuft nicht."},
    };
    for (const auto& [command, outcome] : cases) {
        // One payload serves every command: greet reads name, save_replay_clip reads outputDir,
        // and the remaining commands ignore both. Save is expected to fail on the idle buffer, so
        // the directory is not touched.
        auto call = recorded_call(app, command, Json::parse(R"({"name":"Ana","outputDir":"/nonexistent/clips"})"));
        ASSERT_TRUE(dispatch_command(call.invoke)) << command;
        const auto answer = call.reply->wait();
        ASSERT_TRUE(answer.has_value()) << command;
        // The same "ok <json>" / "error <text>" folding as outcome_of in the dispatch test.
        EXPECT_EQ(answer->ok() ? "ok " + answer->value->dump() : "error " + answer->error.value_or(""), outcome)
            << command;
    }
    // "Greet" differs from "greet" only in case, so dispatch returns false and the reply count
    // stays 0.
    auto unknown = recorded_call(app, "Greet", Json::object());
    EXPECT_FALSE(dispatch_command(unknown.invoke));
    EXPECT_EQ(unknown.reply->count(), 0u);
}

}  // namespace
}  // namespace reelkeeper::test
