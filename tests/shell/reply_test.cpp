/*
 * Checks that a shell::Reply passes at most one answer to its sink, the first one, however many
 * copies of the reply answer and from however many threads.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "reply_recorder.h"

namespace {

using reelkeeper::test::recorded_reply;

TEST(Reply, FirstAnswerWinsAcrossCopies) {
    auto [reply, sink] = recorded_reply();
    // The copy shares one answer with the original, so the test expects the later reject and
    // resolve on either to be dropped.
    const shell::Reply copy = reply;
    copy.resolve(42);
    reply.reject("too late");
    copy.resolve(7);
    const auto answers = sink->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, shell::Json(42));
}

TEST(Reply, ThreadsRacingToAnswerReachTheSinkOnce) {
    for (int round = 0; round < 50; ++round) {
        auto [reply, sink] = recorded_reply();
        constexpr int threads = 8;
        // The barrier holds all eight racers until each arrives so their answers start together;
        // fifty rounds give a second answer more chances to slip through.
        std::barrier start(threads);
        std::vector<std::thread> racers;
        for (int i = 0; i < threads; ++i)
            racers.emplace_back([&, i, copy = reply] {
                start.arrive_and_wait();
                if (i % 2 == 0) copy.resolve(i);
                else copy.reject("error " + std::to_string(i));
            });
        for (auto& t : racers) t.join();
        ASSERT_EQ(sink->answers().size(), 1u) << "round " << round;
    }
}

TEST(Reply, AnswerFromAnotherThreadArrives) {
    auto [reply, sink] = recorded_reply();
    std::thread([copy = reply] { copy.reject("from a worker"); }).join();
    reply.resolve(1);
    const auto answers = sink->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error, "from a worker");
}

}  // namespace
