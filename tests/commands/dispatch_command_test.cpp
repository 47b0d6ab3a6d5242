/*
 * Table-driven tests of dispatch_command_to, which takes an invoke, finds the command by exact
 * name in a CommandBodies set, decodes the JSON arguments and answers through the call's reply.
 * Each case in run_cases gets a fresh FakeBodies, so the recorded body lines show whether the body
 * ran and what it was handed. The fixture registers RecordingState and ReplayBufferState before
 * any call, because the last test shows that state is looked up before any argument is decoded. An
 * unknown name makes dispatch return false and leaves the reply unanswered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "fake_app.h"
#include "fake_bodies.h"
#include "reply_recorder.h"

namespace reelkeeper::test {
namespace {

using shell::Json;

// One table row. The outcome is compared with the string outcome_of builds. body_call is the
// single line FakeBodies should record, or empty when no body may run.
struct Case {
    std::string command;
    shell::InvokePayload payload;
    std::string outcome;    // "ok <json>" or "error <text>"
    std::string body_call;  // what the body was handed; empty when it must not run
};

// InvokePayload holds either parsed JSON or shell::Bytes, as the holds_alternative check in
// run_cases shows. This builds the JSON kind from literal text.
shell::InvokePayload json(const char* text) { return Json::parse(text); }
// A raw byte payload instead of JSON. Commands that take arguments must reject it, and commands
// without arguments must ignore it.
shell::InvokePayload bytes() { return shell::Bytes{0x41, 0x6e, 0x61}; }

// Folds an answer into one comparable string: "ok " plus the compact dump of the value, or "error
// " plus the error text (empty when there is none). For example, a resolved null becomes "ok
// null".
std::string outcome_of(const CallAnswer& answer) {
    return answer.ok() ? "ok " + answer.value->dump() : "error " + answer.error.value_or("");
}

// Both states are registered up front so that every case reaches argument decoding instead of
// failing the state lookup.
class DispatchCommand : public ::testing::Test {
protected:
    DispatchCommand() {
        app->registry.emplace<RecordingState>();
        app->registry.emplace<ReplayBufferState>();
    }

    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    // Used only by tests that call dispatch directly. run_cases makes its own FakeBodies for each
    // case.
    FakeBodies fake;
};

// For each case: dispatch must accept the name, the answer must arrive within the bounded wait,
// and both the outcome text and the list of body calls must match. An ASSERT failure returns from
// run_cases, so the remaining rows of that table are skipped.
void run_cases(const std::vector<Case>& cases, const std::shared_ptr<FakeApp>& app) {
    for (const auto& c : cases) {
        // A fresh recorder per case, so calls() holds only this case's line.
        FakeBodies fake;
        auto call = recorded_call(app, c.command, c.payload);
        // Labels any failure with the command and the payload. A bytes payload prints as
        // "<bytes>".
        SCOPED_TRACE(c.command + " " +
                     (std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump() : "<bytes>"));
        ASSERT_TRUE(dispatch_command_to(fake.bodies(), call.invoke));
        // The answer may come from a runtime worker, so this blocks until it is kept. An empty
        // result means nothing answered before the limit.
        const auto answer = call.reply->wait();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(outcome_of(*answer), c.outcome);
        const auto calls = fake.calls();
        // An empty body_call means the body must not have run, as when decoding fails first. The
        // greet rows also expect nothing, because FakeBodies records no greet line.
        EXPECT_EQ(calls, c.body_call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.body_call});
    }
}

// greet inserts the name verbatim, so an empty name gives "Hello, !". The extra key "extra" is
// ignored.
TEST_F(DispatchCommand, GreetsByName) {
    run_cases(
        {
            {"greet", json(R"({"name":"Ana"})"), R"(ok "Hello, Ana! You've been greeted from C++!")", ""},
            {"greet", json(R"({"name":""})"), R"(ok "Hello, ! You've been greeted from C++!")", ""},
            {"greet", json(R"({"name":"Ana","extra":[1,2]})"), R"(ok "Hello, Ana! You've been greeted from C++!")", ""},
        },
        app);
}

// An absent key and an explicit null both reach the body as an empty optional, which FakeBodies
// prints as "none". Required keys are still present in these rows.
TEST_F(DispatchCommand, OptionalArgumentsAbsentOrNullReachTheBodyWithoutValue) {
    run_cases(
        {
            {"start_recording", json(R"({"outputDir":"/v"})"), R"(ok "/v/MarrowFin-Clip_1.mp4")",
             "start_recording none none [/v]"},
            {"start_recording", json(R"({"monitorIndex":null,"bitrateKbps":null,"outputDir":"/v"})"),
             R"(ok "/v/MarrowFin-Clip_1.mp4")", "start_recording none none [/v]"},
            {"start_replay_buffer", json(R"({"monitorIndex":null,"bufferSeconds":60,"segmentDir":"/v/_buffer"})"),
             "ok null", "start_replay_buffer none none 60 [/v/_buffer]"},
        },
        app);
}

// The limits are the u64 maximum 18446744073709551615 for monitorIndex and the u32 maximum
// 4294967295 for bitrateKbps and bufferSeconds. Zero and an empty outputDir are accepted too: the
// fake appends "/MarrowFin-Clip_1.mp4" to "", which gives "/MarrowFin-Clip_1.mp4".
TEST_F(DispatchCommand, IntegersAcceptedUpToTheLimitsOfTheirType) {
    run_cases(
        {
            {"start_recording", json(R"({"monitorIndex":0,"bitrateKbps":0,"outputDir":""})"),
             R"(ok "/MarrowFin-Clip_1.mp4")", "start_recording 0 0 []"},
            {"start_recording",
             json(R"({"monitorIndex":18446744073709551615,"bitrateKbps":4294967295,"outputDir":"/v"})"),
             R"(ok "/v/MarrowFin-Clip_1.mp4")", "start_recording 18446744073709551615 4294967295 [/v]"},
            {"start_replay_buffer",
             json(R"({"monitorIndex":1,"bitrateKbps":8000,"bufferSeconds":4294967295,"segmentDir":"/s"})"), "ok null",
             "start_replay_buffer 1 8000 4294967295 [/s]"},
        },
        app);
}

// Each command has its own result shape. Monitors become an array of objects keyed index, name,
// width, height and is_primary. Bodies with no result answer null, booleans stay booleans, and a
// saved clip becomes an object with output_path. Commands that take no arguments accept any
// payload: an object with extra keys, bytes, null or an array.
TEST_F(DispatchCommand, ResultsAreEncodedPerCommand) {
    run_cases(
        {
            {"list_monitors", json("{}"),
             R"(ok [{"index":0,"name":"Links","width":1920,"height":1080,"is_primary":true},)"
             R"({"index":1,"name":"Monitor 2","width":1280,"height":1024,"is_primary":false}])",
             "list_monitors"},
            {"stop_recording", json(R"({"extra":1})"), "ok null", "stop_recording"},
            {"stop_recording", bytes(), "ok null", "stop_recording"},
            {"recording_active", json("null"), "ok true", "recording_active"},
            {"replay_buffer_active", json("null"), "ok true", "replay_buffer_active"},
            {"stop_replay_buffer", json("[]"), "ok null", "stop_replay_buffer"},
            {"save_replay_clip", json(R"({"outputDir":"/v"})"), R"(ok {"output_path":"/v/MarrowFin-Replay_1.mp4"})",
             "save_replay_clip [/v]"},
        },
        app);
}

// Key lookup is case-sensitive ("Name" does not count), and an array payload has no keys at all.
// With a bytes payload the error names the command's first argument, which for start_recording is
// the optional monitorIndex. Every message follows the form "invalid args `key` for command `cmd`:
// detail".
TEST_F(DispatchCommand, MissingOrBytesArgumentsAreRejected) {
    run_cases(
        {
            {"greet", json("{}"),
             "error invalid args `name` for command `greet`: command greet missing required key name", ""},
            {"greet", json(R"({"Name":"Ana"})"),
             "error invalid args `name` for command `greet`: command greet missing required key name", ""},
            {"greet", json(R"(["Ana"])"),
             "error invalid args `name` for command `greet`: command greet missing required key name", ""},
            {"start_recording", json(R"("/v")"),
             "error invalid args `outputDir` for command `start_recording`: command start_recording missing required "
             "key outputDir",
             ""},
            {"start_replay_buffer", json(R"({"segmentDir":"/s"})"),
             "error invalid args `bufferSeconds` for command `start_replay_buffer`: command start_replay_buffer "
             "missing "
             "required key bufferSeconds",
             ""},
            {"start_replay_buffer", json(R"({"bufferSeconds":60})"),
             "error invalid args `segmentDir` for command `start_replay_buffer`: command start_replay_buffer missing "
             "required key segmentDir",
             ""},
            {"save_replay_clip", json("{}"),
             "error invalid args `outputDir` for command `save_replay_clip`: command save_replay_clip missing required "
             "key outputDir",
             ""},
            {"greet", bytes(),
             "error invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
             "call used a bytes payload",
             ""},
            {"start_recording", bytes(),
             "error invalid args `monitorIndex` for command `start_recording`: command start_recording expected a "
             "value "
             "for key monitorIndex but the IPC call used a bytes payload",
             ""},
            {"save_replay_clip", bytes(),
             "error invalid args `outputDir` for command `save_replay_clip`: command save_replay_clip expected a value "
             "for key outputDir but the IPC call used a bytes payload",
             ""},
        },
        app);
}

TEST_F(DispatchCommand, WronglyTypedOrOutOfRangeArgumentsAreRejected) {
    // Shared message prefixes. Each row below appends only the decoder's detail text.
    const std::string rec = "error invalid args `monitorIndex` for command `start_recording`: ";
    const std::string kbps = "error invalid args `bitrateKbps` for command `start_recording`: ";
    const std::string dir = "error invalid args `outputDir` for command `start_recording`: ";
    const std::string secs = "error invalid args `bufferSeconds` for command `start_replay_buffer`: ";
    const std::string name = "error invalid args `name` for command `greet`: ";
    // Only JSON integers are accepted for the integer arguments. 1.0 and 1e2 fail as floating
    // point (the latter shown as `100.0`), and 1e+21 is shown as `1e21`. Values outside the target
    // range fail as integers, for example 4294967296 for a u32. Strings, booleans, maps, sequences
    // and null each get their own "invalid type" text.
    run_cases(
        {
            {"start_recording", json(R"({"monitorIndex":-1,"outputDir":"/v"})"),
             rec + "invalid value: integer `-1`, expected u64", ""},
            {"start_recording", json(R"({"monitorIndex":1.0,"outputDir":"/v"})"),
             rec + "invalid type: floating point `1.0`, expected u64", ""},
            {"start_recording", json(R"({"monitorIndex":1e2,"outputDir":"/v"})"),
             rec + "invalid type: floating point `100.0`, expected u64", ""},
            // 2**64 as the page's JSON.stringify writes it.
            {"start_recording", json(R"({"monitorIndex":18446744073709552000,"outputDir":"/v"})"),
             rec + "invalid value: integer `18446744073709552000`, expected u64", ""},
            {"start_recording", json(R"({"monitorIndex":-9223372036854776000,"outputDir":"/v"})"),
             rec + "invalid value: integer `-9223372036854776000`, expected u64", ""},
            {"start_recording", json(R"({"monitorIndex":1e+21,"outputDir":"/v"})"),
             rec + "invalid type: floating point `1e21`, expected u64", ""},
            {"start_recording", json(R"({"monitorIndex":"0","outputDir":"/v"})"),
             rec + "invalid type: string \"0\", expected u64", ""},
            {"start_recording", json(R"({"monitorIndex":true,"outputDir":"/v"})"),
             rec + "invalid type: boolean `true`, expected u64", ""},
            {"start_recording", json(R"({"bitrateKbps":4294967296,"outputDir":"/v"})"),
             kbps + "invalid value: integer `4294967296`, expected u32", ""},
            {"start_recording", json(R"({"bitrateKbps":8000.5,"outputDir":"/v"})"),
             kbps + "invalid type: floating point `8000.5`, expected u32", ""},
            {"start_recording", json(R"({"bitrateKbps":{},"outputDir":"/v"})"),
             kbps + "invalid type: map, expected u32", ""},
            {"start_recording", json(R"({"outputDir":null})"), dir + "invalid type: null, expected a string", ""},
            {"start_recording", json(R"({"outputDir":["/v"]})"), dir + "invalid type: sequence, expected a string", ""},
            {"start_recording", json(R"({"outputDir":false})"),
             dir + "invalid type: boolean `false`, expected a string", ""},
            {"start_replay_buffer", json(R"({"bufferSeconds":4294967296,"segmentDir":"/s"})"),
             secs + "invalid value: integer `4294967296`, expected u32", ""},
            {"start_replay_buffer", json(R"({"bufferSeconds":-5,"segmentDir":"/s"})"),
             secs + "invalid value: integer `-5`, expected u32", ""},
            {"start_replay_buffer", json(R"({"bufferSeconds":null,"segmentDir":"/s"})"),
             secs + "invalid type: null, expected u32", ""},
            {"start_replay_buffer", json(R"({"bufferSeconds":60.0,"segmentDir":"/s"})"),
             secs + "invalid type: floating point `60.0`, expected u32", ""},
            {"greet", json(R"({"name":null})"), name + "invalid type: null, expected a borrowed string", ""},
            {"greet", json(R"({"name":5})"), name + "invalid type: integer `5`, expected a borrowed string", ""},
            {"greet", json(R"({"name":123456789012345678901})"),
             name + "invalid type: integer `123456789012345680000`, expected a borrowed string", ""},
            {"greet", json(R"({"name":-0.25})"),
             name + "invalid type: floating point `-0.25`, expected a borrowed string", ""},
        },
        app);
}

// Arguments are decoded in the command's own order (monitorIndex, bitrateKbps, outputDir), not in
// the JSON key order, and only the first failure is reported. In the first row all three keys are
// bad and monitorIndex is named. Without monitorIndex, bitrateKbps comes next, even though
// outputDir appears first in the text.
TEST_F(DispatchCommand, TheFirstFailingArgumentInTableOrderIsReported) {
    run_cases(
        {
            {"start_recording", json(R"({"outputDir":null,"bitrateKbps":"x","monitorIndex":-1})"),
             "error invalid args `monitorIndex` for command `start_recording`: invalid value: integer `-1`, expected "
             "u64",
             ""},
            {"start_recording", json(R"({"outputDir":null,"bitrateKbps":"x"})"),
             "error invalid args `bitrateKbps` for command `start_recording`: invalid type: string \"x\", expected u32",
             ""},
            {"start_replay_buffer", json(R"({"segmentDir":5,"bufferSeconds":"60"})"),
             "error invalid args `bufferSeconds` for command `start_replay_buffer`: invalid type: string \"60\", "
             "expected u32",
             ""},
        },
        app);
}

// Matching is exact, so case, surrounding spaces, dashes and plugin-style names all miss. A miss
// returns false and never answers the reply (count stays 0), leaving the invoke to be handled
// elsewhere.
TEST_F(DispatchCommand, NamesMatchExactlyOrAreGivenBack) {
    for (const std::string name : {"Greet", "greet ", " greet", "", "GREET", "save-replay-clip", "plugin:fs|read"}) {
        auto call = recorded_call(app, name, Json::parse(R"({"name":"Ana"})"));
        EXPECT_FALSE(dispatch_command_to(fake.bodies(), call.invoke)) << '"' << name << '"';
        EXPECT_EQ(call.reply->count(), 0u) << '"' << name << '"';
    }
    // The fixture's fake was used for every name in the loop, so an empty list means no body ran
    // for any of them.
    EXPECT_TRUE(fake.calls().empty());
}

// With no states registered, dispatch kills the process with "state not managed", even though
// monitorIndex -1 would also fail decoding. That proves the lookup comes first.
TEST_F(DispatchCommand, StateIsLookedUpBeforeAnyArgumentIsDecoded) {
    // The shared runtime keeps worker threads, so the death test uses the threadsafe style, which
    // runs the statement in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto bare = std::make_shared<FakeApp>();
    EXPECT_DEATH(
        {
            auto call = recorded_call(bare, "start_recording", Json::parse(R"({"monitorIndex":-1})"));
            dispatch_command_to(fake.bodies(), call.invoke);
        },
        "state not managed");
}

}  // namespace
}  // namespace reelkeeper::test
