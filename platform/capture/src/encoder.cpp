#include "capture/backend.h"
#include "capture/encoder.h"
#include "picture.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace capture {
namespace {

std::string io_error(int error_number) {
    return "I/O error: " + std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

struct QueuedFrame {
    std::shared_ptr<const FramePixels> pixels;
    std::int64_t time_100ns = 0;
};

}  // namespace

// The queue between encode_frame and the transcode thread, and that thread.
class EncoderState {
public:
    EncoderState(std::unique_ptr<EncoderSink> sink, Size size) : sink_(std::move(sink)), size_(size) {
        thread_ = std::thread([this] { transcode(); });
    }

    ~EncoderState() {
        if (thread_.joinable()) (void)finish();
    }

    std::expected<void, std::string> encode(const CapturedFrame& frame) {
        {
            std::lock_guard lock(mutex_);
            if (error_) return std::unexpected(*error_);
            if (transcode_ended_) return std::unexpected("Failed to send frame: the transcode has ended");
        }
        if (auto accepted = sink_->accept(frame); !accepted) return accepted;
        if (!first_time_) first_time_ = frame.capture_time();
        const auto since_first = frame.capture_time() - *first_time_;
        QueuedFrame item{frame.shared_pixels(),
                         std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                             since_first)
                             .count()};
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(item));
        }
        wake_.notify_one();
        return {};
    }

    std::expected<void, std::string> finish() {
        {
            std::lock_guard lock(mutex_);
            end_requested_ = true;
        }
        wake_.notify_one();
        thread_.join();
        std::lock_guard lock(mutex_);
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    void transcode() {
        for (;;) {
            std::optional<QueuedFrame> item;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty() || end_requested_; });
                if (queue_.empty()) break;
                item = std::move(queue_.front());
                queue_.pop_front();
                if (error_) continue;  // the transcode is over; what is left is dropped
            }
            const FramePixels& pixels = *item->pixels;
            std::expected<void, std::string> written;
            if (pixels.width == size_.width && pixels.height == size_.height)
                written = sink_->write(pixels, item->time_100ns);
            else
                written = sink_->write(fit_picture(pixels, size_), item->time_100ns);
            if (!written) {
                {
                    std::lock_guard lock(mutex_);
                    error_ = written.error();
                }
                sink_->stopped_by_error();
            }
        }
        // The file is closed in every case; the first error is the one that counts.
        auto finished = sink_->finish();
        std::lock_guard lock(mutex_);
        if (!finished && !error_) error_ = finished.error();
        transcode_ended_ = true;
    }

    std::unique_ptr<EncoderSink> sink_;
    Size size_;
    std::optional<Clock::time_point> first_time_;  // only touched by encode's caller
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QueuedFrame> queue_;
    bool end_requested_ = false;
    bool transcode_ended_ = false;
    std::optional<std::string> error_;
    std::thread thread_;
};

Encoder::Encoder(std::unique_ptr<EncoderState> state) : state_(std::move(state)) {}
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;
EncoderState& Encoder::state() { return *state_; }
std::unique_ptr<EncoderState> Encoder::release() { return std::move(state_); }

std::expected<Encoder, std::string> open_encoder(const std::string& path, const EncoderSettings& settings) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(io_error(errno));
    ::close(fd);
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(io_error(errno));

    auto sink = current_backend()->open_encoder_sink(resolved, settings);
    if (!sink) return std::unexpected(std::move(sink.error()));
    return Encoder(std::make_unique<EncoderState>(std::move(*sink), Size{settings.video.width, settings.video.height}));
}

std::expected<void, std::string> encode_frame(Encoder& encoder, const CapturedFrame& frame) {
    return encoder.state().encode(frame);
}

std::expected<void, std::string> finish_encoder(Encoder encoder) {
    auto state = encoder.release();
    return state->finish();
}

}  // namespace capture
