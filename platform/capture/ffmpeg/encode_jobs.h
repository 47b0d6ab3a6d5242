#pragma once

#include "capture/output_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace capture::ffmpeg {

// What the converting side asks of the encoder's own thread, in order.
struct EncodeJob {
    enum class Kind {
        picture,  // the converted picture in `slot`
        hold,     // the last picture stays on screen until the job's time
        idle,     // no picture for a while: what the encoder holds back goes out
        finish,   // the end: the encoder's thread ends after it
    };
    Kind kind = Kind::picture;
    int slot = -1;
    std::int64_t pts = 0;
    std::optional<OutputFile> next_file;
};

// Picture slots (numbered by their owner, each given back here once it is ready) and the jobs
// between two threads. The converting side waits for a free slot, so a slow encoder costs
// waiting there (and frames before the queue of the transcode), never memory.
class EncodeJobs {
public:
    int take_free_slot();
    void give_back(int slot);
    void post(EncodeJob job);
    EncodeJob next();

private:
    std::mutex mutex_;
    std::condition_variable slot_freed_;
    std::condition_variable posted_;
    std::vector<int> free_;
    std::deque<EncodeJob> jobs_;
};

}  // namespace capture::ffmpeg
