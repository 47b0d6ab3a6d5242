#include "capture/encoder.h"
#include "capture/backend.h"
#include "capture/output_file.h"
#include "picture.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace capture {
namespace {

using namespace std::chrono_literals;

// A still screen sends no frames; after this long without one, what the encoder holds back is
// written out, so the file on disk and the list of finished files are current.
constexpr auto idle_after = 100ms;

using Ticks100ns = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

struct QueuedFrame {
    std::shared_ptr<const FramePixels> pixels;  // none: the last picture lasts until this time
    std::int64_t time_100ns = 0;
    std::optional<OutputFile> next_file;
};

}  // namespace

// The bounded queue between encode_frame and the transcode thread, and that thread.
class EncoderState {
public:
    EncoderState(std::unique_ptr<EncoderSink> sink, Size size) : sink_(std::move(sink)), size_(size) {
        thread_ = std::thread([this] { transcode(); });
    }

    ~EncoderState() {
        if (thread_.joinable()) (void)finish();
    }

    std::expected<void, Error> encode(const CapturedFrame& frame, const std::string* next_path) {
        if (auto healthy = health(); !healthy) return healthy;
        // Only this thread adds to the queue, so a queue with room keeps it until the push.
        bool full = false;
        {
            std::lock_guard lock(mutex_);
            full = queue_.size() >= encoder_queue_frames;
            if (full) ++counters_.dropped;
        }
        if (!full)
            if (auto accepted = sink_->accept(frame); !accepted) return accepted;
        if (next_path != nullptr) {
            auto file = OutputFile::create(*next_path);
            if (!file) return std::unexpected(std::move(file.error()));
            // A new file whose first frame found the queue full starts with the next one queued.
            pending_file_ = std::move(*file);
        }
        if (full) return {};
        if (!first_time_) first_time_ = frame.capture_time();
        const auto since_first = frame.capture_time() - *first_time_;
        {
            std::lock_guard lock(mutex_);
            ++counters_.queued;
            queue_.push_back({frame.shared_pixels(), std::chrono::duration_cast<Ticks100ns>(since_first).count(),
                              std::exchange(pending_file_, std::nullopt)});
        }
        wake_.notify_one();
        return {};
    }

    EncoderCounters counters() {
        std::lock_guard lock(mutex_);
        return counters_;
    }

    std::expected<void, Error> finish() {
        {
            std::lock_guard lock(mutex_);
            // A recording lasts until it is finished, however long the screen stood still before.
            if (first_time_)
                queue_.push_back(
                    {nullptr, std::chrono::duration_cast<Ticks100ns>(monotonic_now() - *first_time_).count(), {}});
            end_requested_ = true;
        }
        wake_.notify_one();
        thread_.join();
        std::lock_guard lock(mutex_);
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    std::expected<void, Error> health() {
        std::lock_guard lock(mutex_);
        if (error_) return std::unexpected(*error_);
        if (transcode_ended_) return std::unexpected(make_error(ErrorKind::send_frame, "the transcode has ended"));
        return {};
    }

    void fail(Error error) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(error);
        }
        sink_->stopped_by_error();
    }

    void transcode() {
        bool idle_written = true;
        for (;;) {
            std::optional<QueuedFrame> item;
            {
                std::unique_lock lock(mutex_);
                const auto ready = [&] { return !queue_.empty() || end_requested_; };
                if (!idle_written && !wake_.wait_for(lock, idle_after, ready)) {
                    const bool failed = error_.has_value();
                    lock.unlock();
                    idle_written = true;
                    if (!failed)
                        if (auto written = sink_->idle(); !written) fail(std::move(written.error()));
                    continue;
                }
                wake_.wait(lock, ready);
                if (queue_.empty()) break;
                item = std::move(queue_.front());
                queue_.pop_front();
                if (item->pixels) ++counters_.taken;
                if (error_) continue;  // the transcode is over; what is left is dropped
            }
            idle_written = false;
            std::expected<void, Error> written;
            if (!item->pixels) {
                if (auto held = sink_->hold_until(item->time_100ns); !held) fail(std::move(held.error()));
                continue;
            }
            const FramePixels& pixels = *item->pixels;
            if (pixels.width == size_.width && pixels.height == size_.height)
                written = sink_->write(pixels, item->time_100ns, std::move(item->next_file));
            else written = sink_->write(fit_picture(pixels, size_), item->time_100ns, std::move(item->next_file));
            // The picture is converted: its buffer goes back to the capture.
            item.reset();
            if (!written) fail(std::move(written.error()));
        }
        // The file is closed in every case; the first error is the one that counts.
        auto finished = sink_->finish();
        std::lock_guard lock(mutex_);
        if (!finished && !error_) error_ = finished.error();
        transcode_ended_ = true;
    }

    std::unique_ptr<EncoderSink> sink_;
    Size size_;
    // Only touched by encode's caller.
    std::optional<Clock::time_point> first_time_;
    std::optional<OutputFile> pending_file_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QueuedFrame> queue_;
    EncoderCounters counters_;
    bool end_requested_ = false;
    bool transcode_ended_ = false;
    std::optional<Error> error_;
    std::thread thread_;
};

Encoder::Encoder(std::unique_ptr<EncoderState> state) : state_(std::move(state)) {}
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;
EncoderState& Encoder::state() { return *state_; }
std::unique_ptr<EncoderState> Encoder::release() { return std::move(state_); }

std::expected<Encoder, Error> open_encoder(const std::string& path, const EncoderSettings& settings,
                                           FileFinished finished) {
    auto file = OutputFile::create(path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!finished) finished = [](const std::string&) {};
    auto sink = current_backend()->open_encoder_sink(std::move(*file), settings, std::move(finished));
    if (!sink) return std::unexpected(std::move(sink.error()));
    return Encoder(std::make_unique<EncoderState>(std::move(*sink), Size{settings.video.width, settings.video.height}));
}

std::expected<void, Error> encode_frame(Encoder& encoder, const CapturedFrame& frame) {
    return encoder.state().encode(frame, nullptr);
}

std::expected<void, Error> encode_frame_into_new_file(Encoder& encoder, const CapturedFrame& frame,
                                                      const std::string& next_path) {
    return encoder.state().encode(frame, &next_path);
}

EncoderCounters encoder_counters(Encoder& encoder) { return encoder.state().counters(); }

std::expected<void, Error> finish_encoder(Encoder encoder) {
    auto state = encoder.release();
    return state->finish();
}

}  // namespace capture
