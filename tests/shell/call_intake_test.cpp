/*
 * Tests CallIntake, which takes page call texts and hands on their parsed results in the order
 * they arrived, parsing some on another thread and delivering through the Post function. TestLoop
 * plays the main loop: poster queues work from any thread and wakes turn, which runs one queued
 * item. In the tests a small text is parsed inside take while nothing waits ahead of it, an 8 MiB
 * text or any text when the second constructor argument is 0 is parsed aside, and later calls wait
 * behind an unfinished one. Outcome records what was handed on, as a command name or an error
 * text.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "detail/call_intake.h"

namespace {

using shell::Json;
using shell::detail::CallIntake;
using shell::detail::parse_call_message;

// The main loop of these tests: work posted from any thread, run by the test's own thread.
class TestLoop {
public:
    CallIntake::Post poster() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
            arrived_.notify_one();
        };
    }
    // One turn: waits for posted work and runs it.
    void turn() {
        std::unique_lock lock(mutex_);
        // Blocks until the poster has queued something; the item is unlocked before running so it
        // may post more.
        arrived_.wait(lock, [&] { return !posted_.empty(); });
        auto work = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        work();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> posted_;
};

std::string call_text(const std::string& command, std::size_t padding = 0) {
    // padding adds that many 'x' characters to the payload value, for example 8u << 20 gives
    // 8388608 of them.
    return Json{{"cmd", command}, {"payload", {{"value", std::string(padding, 'x')}}}}.dump();
}

struct Outcome {
    std::vector<std::string> handed_on;  // command names, or "error: <text>"
    CallIntake::Deliver record() {
        return [this](CallIntake::Parsed parsed) {
            handed_on.push_back(parsed ? parsed->command : "error: " + parsed.error());
        };
    }
};

TEST(CallIntake, ALargeCallIsParsedWhileTheLoopTurnsAndLaterCallsWaitForIt) {
    TestLoop loop;
    CallIntake intake(loop.poster());
    Outcome outcome;

    intake.take(call_text("small_first"), outcome.record());
    EXPECT_EQ(outcome.handed_on, std::vector<std::string>{"small_first"}) << "with nothing ahead it goes at once";

    // This text is parsed aside, and small_after, though small, is queued behind it rather than
    // handed on in take.
    intake.take(call_text("large", 8u << 20), outcome.record());
    intake.take(call_text("small_after"), outcome.record());
    // The main thread got back before the parse was done: nothing more was handed on in take().
    EXPECT_EQ(outcome.handed_on.size(), 1u);
    int turns = 0;
    // Turns are counted until all three arrive, showing that at least one came through the loop.
    while (outcome.handed_on.size() < 3) {
        loop.turn();
        ++turns;
    }
    EXPECT_EQ(outcome.handed_on, (std::vector<std::string>{"small_first", "large", "small_after"}));
    EXPECT_GE(turns, 1);
}

TEST(CallIntake, ACallParsedAsideIsAnsweredWithTheSameTextsAsOneParsedAtOnce) {
    const std::vector<std::string> texts = {"",
                                            "[]",
                                            "{",
                                            R"({"payload":{}})",
                                            R"({"cmd":1})",
                                            R"({"cmd":"x","bytes":"A"})",
                                            R"({"cmd":"x","bytes":"****"})",
                                            R"({"cmd":"upload","bytes":"AAH/"})",
                                            R"({"cmd":"set","payload":{"key":"k","value":[1,2,3]}})"};
    TestLoop loop;
    CallIntake aside(loop.poster(), 0);  // every text goes to a thread of its own
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        std::optional<CallIntake::Parsed> got;
        aside.take(text, [&](CallIntake::Parsed parsed) { got = std::move(parsed); });
        while (!got) loop.turn();
        // Parsing aside must give the same success or the same error text as parse_call_message
        // run directly.
        const auto direct = parse_call_message(text);
        ASSERT_EQ(got->has_value(), direct.has_value());
        if (!direct) {
            EXPECT_EQ(got->error(), direct.error());
            continue;
        }
        EXPECT_EQ((*got)->command, direct->command);
        EXPECT_EQ((*got)->payload, direct->payload);
    }
}

TEST(CallIntake, ACallStillBeingParsedWhenItsPageGoesIsHandedToNoOne) {
    TestLoop loop;
    Outcome outcome;
    {
        // With 0 the text is not parsed inside take, so nothing has been handed on when the intake
        // is destroyed.
        CallIntake intake(loop.poster(), 0);
        intake.take(call_text("late"), outcome.record());
        ASSERT_TRUE(outcome.handed_on.empty()) << "parsed in take(), not aside";
    }
    // The posted result still runs here, and the test expects it to deliver to nobody.
    loop.turn();  // the parse's result arrives after its intake is gone
    EXPECT_TRUE(outcome.handed_on.empty());
}

}  // namespace
