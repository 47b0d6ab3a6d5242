/*
 * Checks that save_replay_clip runs as a task on the async runtime. The fixture replaces the fake
 * body with one that records what it was handed and returns a coroutine blocked on a shared
 * future, which the test completes through a promise. While the clip is open, other commands can
 * be dispatched and answered; once it is released, the answer arrives from a worker thread. A body
 * error passes through as the rejection unchanged, and a decoding failure is also answered from
 * the task, without the body running.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands.h"
#include "fake_app.h"
#include "fake_bodies.h"
#include "reply_recorder.h"

namespace reelkeeper::test {
namespace {

using shell::Json;
using ClipResult = std::expected<ClipSaved, std::string>;

// The body blocks its worker until the test lets it finish, so the call stays open meanwhile.
asio::awaitable<ClipResult> held_clip(std::shared_future<ClipResult> outcome) { co_return outcome.get(); }

// The fake bodies stay in place except save_replay_clip, which is overridden in the constructor.
class SaveReplayClip : public ::testing::Test {
protected:
    SaveReplayClip() {
        app->registry.emplace<RecordingState>();
        app->registry.emplace<ReplayBufferState>();
        // Stores the app, state and directory before returning the coroutine, so the test can see
        // what the dispatcher handed in even while the coroutine is still blocked.
        bodies.save_replay_clip = [this](shell::AppHandle& called_app, ReplayBufferState& state,
                                         std::string dir) -> asio::awaitable<ClipResult> {
            handed_app = &called_app;
            handed_state = &state;
            handed_dir = dir;
            // held_clip takes the shared future by value, so its frame keeps its own handle to the
            // outcome.
            return held_clip(outcome);
        };
    }

    // Members are initialized in declaration order: fake comes before bodies, which reads it, and
    // finish comes before outcome, which takes its future.
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    FakeBodies fake;
    CommandBodies bodies = fake.bodies();
    std::promise<ClipResult> finish;
    std::shared_future<ClipResult> outcome = finish.get_future().share();
    // Stays null when the body is never called, which ArgumentsAreDecodedInTheTask relies on.
    shell::AppHandle* handed_app = nullptr;
    ReplayBufferState* handed_state = nullptr;
    std::string handed_dir;
};

TEST_F(SaveReplayClip, IsAnsweredFromTheRuntimeWhileTheMainThreadGoesOn) {
    auto clip = recorded_call(app, "save_replay_clip", Json::parse(R"({"outputDir":"/v/clips"})"));
    // Dispatch returns true at once, while the clip's worker stays blocked on the future.
    ASSERT_TRUE(dispatch_command_to(bodies, clip.invoke));

    // Other commands are answered at once while the clip is still being made.
    auto active = recorded_call(app, "recording_active", Json::object());
    ASSERT_TRUE(dispatch_command_to(bodies, active.invoke));
    // recording_active is answered without waiting, while the clip is still open.
    ASSERT_TRUE(active.reply->first().has_value());
    // The clip call has had no answer yet.
    EXPECT_EQ(clip.reply->count(), 0u);

    // Completing the promise unblocks the held coroutine and lets the task answer.
    finish.set_value(ClipSaved{"/v/clips/MarrowFin-Replay_17.mp4"});
    const auto answer = clip.reply->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok());
    EXPECT_EQ(answer->value->dump(), R"({"output_path":"/v/clips/MarrowFin-Replay_17.mp4"})");
    // The answer comes from a runtime thread, not the test thread.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(handed_app, app.get());
    // The body receives the registered state object itself.
    EXPECT_EQ(handed_state, &app->registry.get<ReplayBufferState>());
    EXPECT_EQ(handed_dir, "/v/clips");
}

TEST_F(SaveReplayClip, ABodyErrorIsTheRejectionUnchanged) {
    auto clip = recorded_call(app, "save_replay_clip", Json::parse(R"({"outputDir":"/v"})"));
    ASSERT_TRUE(dispatch_command_to(bodies, clip.invoke));
    // The body's error text is the one the page receives, unchanged.
    finish.set_value(std::unexpected("ffmpeg-Fehler beim Zusammenfuegen: boom"));
    const auto answer = clip.reply->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->error, "ffmpeg-Fehler beim Zusammenfuegen: boom");
    // Exactly one answer, the rejection.
    EXPECT_EQ(clip.reply->count(), 1u);
}

// Decoding fails on outputDir 3, yet the answer still comes from a worker thread, and handed_app
// stays null because the body never ran.
TEST_F(SaveReplayClip, ArgumentsAreDecodedInTheTask) {
    auto clip = recorded_call(app, "save_replay_clip", Json::parse(R"({"outputDir":3})"));
    ASSERT_TRUE(dispatch_command_to(bodies, clip.invoke));
    const auto answer = clip.reply->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error,
              "invalid args `outputDir` for command `save_replay_clip`: invalid type: integer `3`, expected a string");
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(handed_app, nullptr);
}

}  // namespace
}  // namespace reelkeeper::test
