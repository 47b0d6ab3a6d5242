#pragma once

#include "frame_pattern.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Draws FramePattern full-screen on an X display at a fixed rate with MIT-SHM put-image, frame
// after frame numbered from 0, so every frame differs from the last and carries its number.
class MovingPattern {
public:
    MovingPattern(const std::string& display, int width, int height, int frames_per_second = 60);
    ~MovingPattern();
    MovingPattern(const MovingPattern&) = delete;
    MovingPattern& operator=(const MovingPattern&) = delete;

    void start();
    void stop();
    double updates_per_second() const { return rate_.load(); }
    // The number of the frame on screen now.
    std::uint32_t current_number() const { return drawn_.load() == 0 ? 0 : drawn_.load() - 1; }
    const reelkeeper::test::FramePattern& pattern() const { return pattern_; }

private:
    void run();

    struct Impl;
    Impl* impl_;
    reelkeeper::test::FramePattern pattern_;
    int frames_per_second_;
    std::atomic<bool> running_{false};
    std::atomic<double> rate_{0};
    std::atomic<std::uint32_t> drawn_{0};
    std::thread thread_;
};
