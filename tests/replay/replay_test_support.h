#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <capture/fake_backend.h>

#include "clip_export.h"
#include "replay_buffer_windows.h"
#include "replay_handler.h"

namespace reelkeeper::test {

namespace fs = std::filesystem;

// A fresh fake backend on a manual clock and a fresh folder for each test.
class ReplayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = std::make_shared<capture::fake::FakeBackend>();
        backend_->use_manual_clock();
        capture::select_backend(backend_);
        dir_ = fs::temp_directory_path() / ("replay_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        segments_ = (dir_ / "_buffer").string();
    }
    void TearDown() override {
        (void)stop_replay_buffer(state_);
        capture::select_backend(nullptr);
        fs::remove_all(dir_);
    }

    void frame() {
        backend_->emit_frame();
        ASSERT_TRUE(backend_->wait_idle());
    }
    // A cut request that the next frame takes, after a whole segment's time of footage.
    void cut() {
        state_.cut_requested->store(true);
        backend_->advance_clock(std::chrono::seconds(SEGMENT_SECONDS));
        frame();
    }

    void wait_until_ended() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!capture_has_ended(*state_.capture) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(capture_has_ended(*state_.capture));
    }

    // Runs `body` in a child process that is then killed, as a kill ends the program: nothing of
    // it is cleaned up. The child leaves with code 1 when `body` answers false.
    void run_then_kill(const std::function<bool()>& body) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never returns into the test runner.
            bool done = false;
            try {
                done = body();
            } catch (...) {
                done = false;  // the exit code below tells the parent
            }
            if (!done) ::_exit(1);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    std::vector<std::string> listed() {
        auto list = state_.segments->lock();
        return {list.paths().begin(), list.paths().end()};
    }
    std::string segment(std::uint64_t number) const { return segments_ + "/" + segment_file_name(number); }
    std::set<std::string> files_in(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    std::shared_ptr<capture::fake::FakeBackend> backend_;
    ReplayBufferState state_;
    fs::path dir_;
    std::string segments_;
};

}  // namespace reelkeeper::test
