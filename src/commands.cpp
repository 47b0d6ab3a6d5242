/*
 * Routes a page call by its command name to a runner that decodes the arguments with CommandArgs,
 * fetches the app's shared RecordingState or ReplayBufferState, calls the matching body from a
 * CommandBodies, and answers the call's reply exactly once. dispatch_command_to walks a fixed
 * table of nine names. The real bodies come from program_command_bodies, and tests can pass their
 * own set instead. Every runner except save_replay_clip answers before it returns.
 * save_replay_clip hands the call to a task on the async runtime, which answers it later.
 */
#include "commands.h"

#include <array>
#include <string_view>
#include <utility>

#include "command_args.h"

namespace reelkeeper {
namespace {

using shell::Json;

// Turns a body's result into exactly one answer. An error text is rejected as it stands. A void
// success resolves with null, and any other value resolves as that value converted to Json, so a
// successful stop_recording resolves null and start_recording resolves its string.
template <class T>
void answer(const shell::Reply& reply, std::expected<T, std::string> result) {
    if (!result) return reply.reject(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        reply.resolve(Json(nullptr));
    } else {
        reply.resolve(Json(std::move(*result)));
    }
}

void run_greet(const CommandBodies&, shell::Invoke& call) {
    // The name is declared borrowed only so that the error text says so; the value read is still a
    // copied string.
    const CommandArgs args("greet", call.payload);
    auto name = args.required_text("name", TextKind::borrowed);
    if (!name) return call.reply.reject(std::move(name.error()));
    call.reply.resolve(Json("Hello, " + *name + "! You've been greeted from C++!"));
}

void run_list_monitors(const CommandBodies& bodies, shell::Invoke& call) {
    auto monitors = bodies.list_monitors();
    if (!monitors) return call.reply.reject(std::move(monitors.error()));
    Json list = Json::array();
    // Each monitor goes through serialize_monitor_info; an empty list still resolves, as an empty
    // array.
    for (const auto& monitor : *monitors) list.push_back(Json(serialize_monitor_info(monitor)));
    call.reply.resolve(std::move(list));
}

void run_start_recording(const CommandBodies& bodies, shell::Invoke& call) {
    auto& state = call.webview.app().state<RecordingState>();
    const CommandArgs args("start_recording", call.payload);
    // Arguments are checked in this order and the first failure is the one rejected. An absent or
    // null monitorIndex or bitrateKbps reaches the body as an empty optional.
    const auto monitor_index = args.optional_u64("monitorIndex");
    if (!monitor_index) return call.reply.reject(monitor_index.error());
    const auto bitrate_kbps = args.optional_u32("bitrateKbps");
    if (!bitrate_kbps) return call.reply.reject(bitrate_kbps.error());
    const auto output_dir = args.required_text("outputDir");
    if (!output_dir) return call.reply.reject(output_dir.error());
    answer(call.reply, bodies.start_recording(state, *monitor_index, *bitrate_kbps, *output_dir));
}

void run_stop_recording(const CommandBodies& bodies, shell::Invoke& call) {
    auto& state = call.webview.app().state<RecordingState>();
    answer(call.reply, bodies.stop_recording(state));
}

void run_recording_active(const CommandBodies& bodies, shell::Invoke& call) {
    auto& state = call.webview.app().state<RecordingState>();
    // Always resolves with a boolean; this command never rejects.
    call.reply.resolve(Json(bodies.recording_active(state)));
}

void run_start_replay_buffer(const CommandBodies& bodies, shell::Invoke& call) {
    auto& state = call.webview.app().state<ReplayBufferState>();
    const CommandArgs args("start_replay_buffer", call.payload);
    const auto monitor_index = args.optional_u64("monitorIndex");
    if (!monitor_index) return call.reply.reject(monitor_index.error());
    const auto bitrate_kbps = args.optional_u32("bitrateKbps");
    if (!bitrate_kbps) return call.reply.reject(bitrate_kbps.error());
    // Unlike the monitor and bitrate, the buffer length has no default here: a missing
    // bufferSeconds rejects the call.
    const auto buffer_seconds = args.required_u32("bufferSeconds");
    if (!buffer_seconds) return call.reply.reject(buffer_seconds.error());
    const auto segment_dir = args.required_text("segmentDir");
    if (!segment_dir) return call.reply.reject(segment_dir.error());
    answer(call.reply, bodies.start_replay_buffer(state, *monitor_index, *bitrate_kbps, *buffer_seconds, *segment_dir));
}

void run_stop_replay_buffer(const CommandBodies& bodies, shell::Invoke& call) {
    auto& state = call.webview.app().state<ReplayBufferState>();
    answer(call.reply, bodies.stop_replay_buffer(state));
}

void run_replay_buffer_active(const CommandBodies& bodies, shell::Invoke& call) {
    auto& state = call.webview.app().state<ReplayBufferState>();
    call.reply.resolve(Json(bodies.replay_buffer_active(state)));
}

// Runs on a worker of the async runtime; the call is answered from here.
asio::awaitable<void> save_replay_clip_task(shell::Invoke call, decltype(CommandBodies::save_replay_clip) body) {
    // The handle is taken once and kept for the whole task, and both the state lookup and the
    // body's call use it.
    const auto app = call.webview.app_shared();
    auto& state = app->state<ReplayBufferState>();
    const CommandArgs args("save_replay_clip", call.payload);
    // The arguments are decoded on the worker, so a bad outputDir is also rejected from the task
    // rather than from the main thread.
    auto output_dir = args.required_text("outputDir");
    if (!output_dir) {
        call.reply.reject(std::move(output_dir.error()));
        co_return;
    }
    // The folder is moved because the body takes its string by value; the task then waits without
    // holding a thread.
    auto saved = co_await body(*app, state, std::move(*output_dir));
    if (!saved) {
        call.reply.reject(std::move(saved.error()));
        co_return;
    }
    // to_json converts the ClipSaved result into the value the page receives.
    call.reply.resolve(to_json(*saved));
}

// The main thread only starts the task: a clip may take seconds, and nothing waits for it.
void run_save_replay_clip(const CommandBodies& bodies, shell::Invoke& call) {
    auto& runtime = call.webview.app().runtime();
    // The call is moved into the task and the body is copied out of `bodies`, so the task depends
    // on neither the caller's Invoke nor the CommandBodies living on.
    runtime.spawn(
        [call = std::move(call), body = bodies.save_replay_clip] { return save_replay_clip_task(call, body); });
}

using CommandRunner = void (*)(const CommandBodies&, shell::Invoke&);

// Looked up by a linear scan in this order; if a name appeared twice, only its first entry would
// ever run.
constexpr std::array<std::pair<std::string_view, CommandRunner>, 9> commands{{
    {"greet", run_greet},
    {"list_monitors", run_list_monitors},
    {"start_recording", run_start_recording},
    {"stop_recording", run_stop_recording},
    {"recording_active", run_recording_active},
    {"start_replay_buffer", run_start_replay_buffer},
    {"stop_replay_buffer", run_stop_replay_buffer},
    {"replay_buffer_active", run_replay_buffer_active},
    {"save_replay_clip", run_save_replay_clip},
}};

}  // namespace

const CommandBodies& program_command_bodies() {
    // Built once, on the first call, as a function-local static, and bound to the recorder's and
    // replay buffer's free functions.
    static const CommandBodies bodies{
        .list_monitors = reelkeeper::list_monitors,
        .start_recording = reelkeeper::start_recording,
        .stop_recording = reelkeeper::stop_recording,
        .recording_active = reelkeeper::recording_active,
        .start_replay_buffer = reelkeeper::start_replay_buffer,
        .stop_replay_buffer = reelkeeper::stop_replay_buffer,
        .replay_buffer_active = reelkeeper::replay_buffer_active,
        .save_replay_clip = reelkeeper::save_replay_clip,
    };
    return bodies;
}

bool dispatch_command(shell::Invoke& call) { return dispatch_command_to(program_command_bodies(), call); }

bool dispatch_command_to(const CommandBodies& bodies, shell::Invoke& call) {
    // Exact string comparison. On a match the runner answers or spawns, and true is returned
    // whatever the outcome; with no match the call is left unanswered for another handler.
    for (const auto& [name, run] : commands) {
        if (call.command == name) {
            run(bodies, call);
            return true;
        }
    }
    return false;
}

}  // namespace reelkeeper
