#pragma once

#include <atomic>
#include <string>
#include <thread>

// A full-screen picture that scrolls by a few pixels every 1/60 s, drawn with MIT-SHM put-image
// from one wide texture, so the X server does the copying and every frame differs from the last.
class MovingPattern {
public:
    MovingPattern(const std::string& display, int width, int height);
    ~MovingPattern();
    MovingPattern(const MovingPattern&) = delete;
    MovingPattern& operator=(const MovingPattern&) = delete;

    void start();
    void stop();
    double updates_per_second() const { return rate_.load(); }

private:
    void run();

    struct Impl;
    Impl* impl_;
    std::atomic<bool> running_{false};
    std::atomic<double> rate_{0};
    std::thread thread_;
};
