// The capture thread's rules over the fake backend: start texts and their order, frame delivery,
// the frame pool on a size change, closing, the result of the thread and its message queue.
#include <capture/capture.h>
#include <capture/fake_backend.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace capture {
namespace {

using namespace std::chrono_literals;
using fake::FakeBackend;
using fake::StartFaults;

// What the kit did to a handler, seen from the test.
struct Journal {
    std::mutex mutex;
    std::vector<Size> frames;
    int closed = 0;
    bool released = false;
    std::thread::id released_on;
    std::optional<std::size_t> fail_frame;  // 1-based
    std::optional<std::string> close_error;
};

class JournalHandler final : public CaptureHandler {
public:
    struct Params {
        std::shared_ptr<Journal> journal;
        std::optional<std::string> create_error;
    };
    // Fails with the given text before any handler exists, so no destructor runs and released
    // stays false.
    static std::expected<std::unique_ptr<JournalHandler>, Error> create_handler(Params params) {
        if (params.create_error) return std::unexpected(make_error(ErrorKind::other, *params.create_error));
        return std::make_unique<JournalHandler>(std::move(params.journal));
    }
    explicit JournalHandler(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    // Records the thread it runs on, which tells the test which thread let the handler go.
    ~JournalHandler() override {
        std::lock_guard lock(journal_->mutex);
        journal_->released = true;
        journal_->released_on = std::this_thread::get_id();
    }
    std::expected<void, Error> handle_frame(const CapturedFrame& frame) override {
        std::lock_guard lock(journal_->mutex);
        journal_->frames.push_back(frame.size());
        // The check runs after the frame is recorded, so fail_frame = 2 fails the second frame and
        // still counts it.
        if (journal_->fail_frame == journal_->frames.size())
            return std::unexpected(make_error(ErrorKind::other, "bad frame"));
        return {};
    }
    std::expected<void, Error> handle_capture_closed() override {
        std::lock_guard lock(journal_->mutex);
        ++journal_->closed;
        if (journal_->close_error) return std::unexpected(make_error(ErrorKind::other, *journal_->close_error));
        return {};
    }

private:
    std::shared_ptr<Journal> journal_;
};

class CaptureThreadOnFake : public ::testing::Test {
protected:
    // One 32×24 monitor named "M"; select_backend makes the kit use this fake until TearDown
    // clears it.
    void SetUp() override {
        fake::FakeMonitor monitor;
        monitor.device_name = "M";
        monitor.width = 32;
        monitor.height = 24;
        fake_->set_monitors({monitor});
        select_backend(fake_);
    }
    void TearDown() override { select_backend(nullptr); }

    // Each call starts a capture of the primary monitor whose handler shares journal_; a
    // create_error makes the handler factory fail.
    std::expected<RunningCapture, Error> start(Toggle border = Toggle::off,
                                               std::optional<std::string> create_error = std::nullopt) {
        CaptureSettings<JournalHandler::Params> settings{};
        settings.monitor = *find_primary_monitor();
        settings.draw_border = border;
        settings.handler_params = {journal_, std::move(create_error)};
        return start_capture<JournalHandler>(std::move(settings));
    }

    // Polls every millisecond for up to 5 s and returns either way, so callers check the outcome
    // themselves.
    static void wait_finished(const CaptureThread& thread) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!thread.finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }

    // Retries posting the quit message until it lands or the thread has ended, since post_quit can
    // answer no_queue_yet, and then joins for the thread's result.
    static std::expected<void, Error> stop(RunningCapture& running) {
        running.halt_flag->store(true);
        while (running.capture_thread->post_quit() != PostResult::posted && !running.capture_thread->finished())
            std::this_thread::yield();
        return running.capture_thread->join();
    }

    std::shared_ptr<FakeBackend> fake_ = std::make_shared<FakeBackend>();
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(CaptureThreadOnFake, StartFailuresInTheirOrderAndWhetherTheHandlerWasBuilt) {
    // A StartFaults with only the fields the lambda sets.
    auto faults = [](auto set) {
        StartFaults f;
        set(f);
        return f;
    };
    // The device failure comes before the handler is built and every later failure after it; the
    // case with both capture and border unsupported reports only the capture, so that check runs
    // first.
    const struct {
        StartFaults faults;
        std::string text;
        bool handler_built;
    } cases[] = {
        {faults([](StartFaults& f) { f.device_error = "no device"; }), "DirectX error: no device", false},
        {faults([](StartFaults& f) { f.item_fails = true; }), "Failed to convert item to `GraphicsCaptureItem`", true},
        {faults([](StartFaults& f) {
             f.capture_unsupported = true;
             f.border_toggle_unsupported = true;
         }),
         "Graphics capture error: The Graphics Capture API is not supported on this platform.", true},
        {faults([](StartFaults& f) { f.border_toggle_unsupported = true; }),
         "Graphics capture error: Toggling the capture border is not supported by the Graphics Capture API on this "
         "platform.",
         true},
        {faults([](StartFaults& f) { f.session_error = "Windows API error: busy"; }),
         "Graphics capture error: Windows API error: busy", true},
    };
    for (const auto& c : cases) {
        // A fresh journal per case, since start hands journal_ to the new handler.
        journal_ = std::make_shared<Journal>();
        fake_->set_start_faults(c.faults);
        const auto running = start();
        ASSERT_FALSE(running) << c.text;
        EXPECT_EQ(running.error().text(), c.text);
        // A built handler is released on the capture thread, before the start answers.
        std::lock_guard lock(journal_->mutex);
        EXPECT_EQ(journal_->released, c.handler_built) << c.text;
        if (c.handler_built) {
            EXPECT_NE(journal_->released_on, std::this_thread::get_id());
        }
    }
}

TEST_F(CaptureThreadOnFake, HandlerErrorAndAnUntestedBorder) {
    // A handler factory error comes back prefixed with "New handler error: ".
    EXPECT_EQ(start(Toggle::off, "I/O error: nope").error().text(), "New handler error: I/O error: nope");

    StartFaults faults;
    faults.border_toggle_unsupported = true;
    fake_->set_start_faults(faults);
    auto running = start(Toggle::platform_default);  // a default is neither applied nor tested
    ASSERT_TRUE(running) << running.error().text();
    EXPECT_TRUE(stop(*running));
}

TEST_F(CaptureThreadOnFake, FramesReachTheHandlerUntilTheHaltFlagIsSet) {
    auto running = start();
    ASSERT_TRUE(running);
    EXPECT_NE(running->capture_thread->id(), 0U);
    fake_->emit_frames(3);
    ASSERT_TRUE(fake_->wait_idle());
    // With the halt flag set the fake still emits 2 frames, yet the count stays 3.
    running->halt_flag->store(true);
    fake_->emit_frames(2);
    ASSERT_TRUE(fake_->wait_idle());
    EXPECT_EQ(journal_->frames.size(), 3U);
    EXPECT_TRUE(stop(*running));
    // The capture thread let go of the handler; the running capture holds the last reference.
    EXPECT_FALSE(journal_->released);
    running->handler.reset();
    EXPECT_TRUE(journal_->released);
}

TEST_F(CaptureThreadOnFake, TheFrameShowingANewSizeIsDroppedAndLaterOnesComeAtIt) {
    auto running = start();
    ASSERT_TRUE(running);
    fake_->emit_frame();
    ASSERT_TRUE(fake_->wait_idle());
    // After resizing to 40×20 the first of the two frames is dropped and the second arrives at the
    // new size.
    fake_->resize_monitor("M", {40, 20});
    fake_->emit_frames(2);
    ASSERT_TRUE(fake_->wait_idle());
    EXPECT_EQ(journal_->frames, (std::vector<Size>{{32, 24}, {40, 20}}));
    EXPECT_TRUE(stop(*running));
}

TEST_F(CaptureThreadOnFake, AFrameErrorEndsTheThreadWithIt) {
    // Frame 2 fails: the thread sets the halt flag itself, takes none of the remaining 2 frames,
    // and its error becomes join's result.
    journal_->fail_frame = 2;
    auto running = start();
    ASSERT_TRUE(running);
    fake_->emit_frames(4);
    wait_finished(*running->capture_thread);
    EXPECT_TRUE(running->halt_flag->load());
    EXPECT_EQ(journal_->frames.size(), 2U);
    // After the thread ends, post_quit answers no_queue_yet, which stop's loop gets past by
    // checking finished().
    EXPECT_EQ(running->capture_thread->post_quit(), PostResult::no_queue_yet);
    EXPECT_EQ(running->capture_thread->join().error().text(), "Frame handler error: bad frame");
}

TEST_F(CaptureThreadOnFake, TheMonitorGoingAwayClosesTheHandlerOnce) {
    // The close error shows that removing the monitor calls handle_capture_closed exactly once and
    // that its error ends the thread.
    journal_->close_error = "Windows API error: finish";
    auto running = start();
    ASSERT_TRUE(running);
    fake_->remove_monitor("M");
    wait_finished(*running->capture_thread);
    EXPECT_TRUE(running->halt_flag->load());
    EXPECT_EQ(journal_->closed, 1);
    EXPECT_EQ(running->capture_thread->join().error().text(), "Frame handler error: Windows API error: finish");
}

TEST_F(CaptureThreadOnFake, AFailingMessageLoopEndsTheThreadWithItsText) {
    auto running = start();
    ASSERT_TRUE(running);
    StartFaults faults;
    faults.loop_error = "lost";
    // Faults set after the start act on the running loop: the next frame makes the loop fail
    // before the handler sees it.
    fake_->set_start_faults(faults);
    fake_->emit_frame();
    wait_finished(*running->capture_thread);
    EXPECT_TRUE(running->halt_flag->load());
    EXPECT_TRUE(journal_->frames.empty());
    EXPECT_EQ(running->capture_thread->join().error().text(), "Failed to run the capture thread message loop");
}

}  // namespace
}  // namespace capture
