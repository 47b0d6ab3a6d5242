/*
 * Passes picture slots and jobs between the converting thread and the encoder's thread under one
 * mutex; take_free_slot and next block until a slot is given back or a job is posted, and jobs
 * leave in posting order.
 */
#include "encode_jobs.h"

namespace capture::ffmpeg {

int EncodeJobs::take_free_slot() {
    std::unique_lock lock(mutex_);
    slot_freed_.wait(lock, [&] { return !free_.empty(); });
    // Slots come back out last in, first out; only jobs keep their order.
    const int slot = free_.back();
    free_.pop_back();
    return slot;
}

void EncodeJobs::give_back(int slot) {
    {
        std::lock_guard lock(mutex_);
        free_.push_back(slot);
    }
    slot_freed_.notify_one();
}

void EncodeJobs::post(EncodeJob job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    posted_.notify_one();
}

EncodeJob EncodeJobs::next() {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [&] { return !jobs_.empty(); });
    EncodeJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

}  // namespace capture::ffmpeg
