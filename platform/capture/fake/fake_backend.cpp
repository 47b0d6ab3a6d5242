/*
 * Implements a scripted capture and encoding backend: the test thread sets monitors, faults and
 * the clock, and the capture and encoder code drives fake sources and sinks that record what they
 * receive. All state sits in one Shared block under a single mutex, and sources and sinks are
 * registered there through weak pointers, so the test can see which are still alive. The test
 * pushes frame or close events into a source's queue and signals its eventfd, and the capture
 * thread's pump drains the queue into SourceEvents. Sinks store each written picture as an
 * EncodedFrame in an EncoderRecord, open a new record at each file switch and report finished
 * files, while the fault tables make chosen calls fail by their 1-based sequence number.
 */
#include "capture/fake_backend.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <variant>

namespace capture::fake {
namespace {

// The monitor's size when the event was emitted.
struct FrameEvent {
    Size content_size;
};
struct ClosedEvent {};
using SourceEvent = std::variant<FrameEvent, ClosedEvent>;

// The part of a fake capture that the test thread feeds.
struct SourceQueue {
    // Links the queue to its monitor; set_monitors and emit_frames match by this name.
    std::string device_name;
    // Each push adds 1 to the counter, and pump's read returns the count and resets it to zero;
    // nonblocking, so reading a zero counter fails instead of waiting.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::deque<SourceEvent> events;  // under Shared::mutex
    // Lets wait_idle count an event that was already popped but whose handler is still running.
    bool busy = false;               // an event is being handled
    ~SourceQueue() { ::close(fd); }
};

struct SinkState {
    // Moves to a new record at every file switch in write.
    std::size_t record = 0;  // index into Shared::encoders of the file being written
    EncoderFaults faults;
    // accepted and written are compared by wait_idle; each fault fires when its number equals the
    // count plus one.
    std::size_t accepted = 0;
    std::size_t written = 0;
    std::size_t files_ended = 0;
    // Set by stopped_by_error and by finish; wait_idle ignores failed sinks.
    bool failed = false;
};

}  // namespace

struct FakeBackend::Shared {
    mutable std::mutex mutex;
    std::vector<FakeMonitor> monitors;
    // Entries are never erased, so a monitor that is removed and added again gets its old id back.
    std::map<std::string, std::uint64_t> ids;
    std::uint64_t next_id = 1;
    std::optional<std::string> enumeration_error;
    StartFaults start_faults;
    std::map<std::size_t, EncoderFaults> encoder_faults;
    std::vector<EncoderRecord> encoders;
    std::size_t encoders_opened = 0;
    std::vector<std::weak_ptr<SinkState>> sinks;
    std::vector<std::weak_ptr<SourceQueue>> sources;
    bool manual_clock = false;
    Clock::time_point manual_now{};
    std::uint32_t frame_counter = 0;

    // The first sight of a name takes next_id; e.g. "A", "B", "A" give 1, 2, 1.
    std::uint64_t id_of(const std::string& name) {
        auto [it, inserted] = ids.try_emplace(name, next_id);
        if (inserted) ++next_id;
        return it->second;
    }
    // Searches only the current monitors, so the id of a removed monitor gives nullptr.
    const FakeMonitor* by_id(std::uint64_t id) const {
        for (const auto& monitor : monitors)
            if (auto it = ids.find(monitor.device_name); it != ids.end() && it->second == id) return &monitor;
        return nullptr;
    }
    Clock::time_point now() const { return manual_clock ? manual_now : Clock::now(); }
    // The caller holds mutex. The eventfd write makes the source's wait_fd readable.
    void push(const std::shared_ptr<SourceQueue>& source, SourceEvent event) {
        source->events.push_back(event);
        const std::uint64_t one = 1;
        (void)::write(source->fd, &one, sizeof one);
    }
};

namespace {

using Shared = FakeBackend::Shared;

class FakeSource final : public FrameSource {
public:
    FakeSource(std::shared_ptr<Shared> shared, std::shared_ptr<SourceQueue> queue, Size size)
        : shared_(std::move(shared)), queue_(std::move(queue)), pool_size_(size) {}

    Size item_size() const override { return pool_size_; }

    // The queue is registered only on success, so a failed start is never fed events nor counted
    // by running_captures.
    std::expected<void, Error> start(const CaptureOptions&) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->start_faults.session_error)
            return std::unexpected(make_error(ErrorKind::other, *shared_->start_faults.session_error));
        shared_->sources.push_back(queue_);
        return {};
    }

    int wait_fd() const override { return queue_->fd; }
    std::optional<Clock::time_point> wakeup_time() const override { return std::nullopt; }

    // One read resets the eventfd, then events are taken one at a time until the queue is empty.
    std::expected<void, Error> pump(SourceEvents& events) override {
        std::uint64_t count = 0;
        (void)::read(queue_->fd, &count, sizeof count);
        for (;;) {
            SourceEvent event;
            {
                std::lock_guard lock(shared_->mutex);
                // With an empty queue it returns before the loop fault is checked, so loop_error
                // fires only while an event is pending.
                if (queue_->events.empty()) return {};
                if (shared_->start_faults.loop_error)
                    return std::unexpected(make_error(ErrorKind::other, *shared_->start_faults.loop_error));
                event = queue_->events.front();
                queue_->events.pop_front();
                queue_->busy = true;
            }
            // The mutex is not held here, so a handler that calls grab, which takes the same
            // mutex, does not block on it.
            if (const auto* frame = std::get_if<FrameEvent>(&event)) events.frame_arrived(frame->content_size);
            else events.item_closed();
            std::lock_guard lock(shared_->mutex);
            queue_->busy = false;
        }
    }

    // The frame counter is shared across all sources, so every grabbed picture carries a distinct
    // number in its pixels.
    std::expected<std::optional<CapturedFrame>, Error> grab() override {
        std::uint32_t n = 0;
        Clock::time_point taken;
        {
            std::lock_guard lock(shared_->mutex);
            n = ++shared_->frame_counter;
            taken = shared_->now();
        }
        // 4 bytes per pixel at the pool size; a zero size gives an empty buffer, and the fill
        // below then copies nothing.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{pool_size_.width} * pool_size_.height * 4);
        // One pixel, then copies of what is filled so far: a handful of block copies instead of a
        // loop over every byte, which a sanitizer build would check one byte at a time.
        const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0x40, 0xFF};
        std::uint8_t* const out = bytes->data();
        const std::size_t size = bytes->size();
        std::size_t filled = std::min(size, sizeof pixel);
        std::memcpy(out, pixel, filled);
        while (filled < size) {
            // Doubles the filled part each time and copies only what is left on the last step;
            // e.g. 24 bytes: 4, 8, 16, then 8 more. Source and target never overlap, since copied
            // never exceeds filled.
            const std::size_t copied = std::min(filled, size - filled);
            std::memcpy(out + filled, out, copied);
            filled += copied;
        }
        auto pixels = std::make_shared<FramePixels>();
        pixels->width = pool_size_.width;
        pixels->height = pool_size_.height;
        pixels->stride = pool_size_.width * 4;
        pixels->layout = PixelLayout::bgrx;
        pixels->data = bytes->data();
        // storage takes the buffer, so data stays valid for as long as the FramePixels lives.
        pixels->storage = std::move(bytes);
        return CapturedFrame(std::move(pixels), taken);
    }

    // Only later grabs use the new size; item_size reports it from then on.
    std::expected<void, Error> recreate_frame_pool(Size size) override {
        pool_size_ = size;
        return {};
    }

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<SourceQueue> queue_;
    Size pool_size_;
};

class FakeDevice final : public CaptureDevice {
public:
    explicit FakeDevice(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // The queue is created here but only becomes reachable from the test once start registers it.
    std::expected<std::unique_ptr<FrameSource>, Error> create_item(Monitor monitor) override {
        std::lock_guard lock(shared_->mutex);
        const FakeMonitor* found = shared_->by_id(monitor.id);
        if (shared_->start_faults.item_fails || found == nullptr)
            return std::unexpected(make_error(ErrorKind::monitor_gone));
        auto queue = std::make_shared<SourceQueue>();
        queue->device_name = found->device_name;
        return std::make_unique<FakeSource>(shared_, std::move(queue), Size{found->width, found->height});
    }
    bool capture_supported() override {
        std::lock_guard lock(shared_->mutex);
        return !shared_->start_faults.capture_unsupported;
    }
    bool border_toggle_supported() override {
        std::lock_guard lock(shared_->mutex);
        return !shared_->start_faults.border_toggle_unsupported;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// Assembles the 4 bytes little-endian; for grab's pixel, n's low 16 bits land in bits 0..15, 0x40
// in bits 16..23 and 0xFF in bits 24..31.
std::uint32_t pixel_at(const FramePixels& picture, std::size_t x, std::size_t y) {
    const std::uint8_t* p = picture.data + y * picture.stride + x * 4;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

class FakeSink final : public EncoderSink {
public:
    FakeSink(std::shared_ptr<Shared> shared, std::shared_ptr<SinkState> state, OutputFile file, FileFinished finished)
        : shared_(std::move(shared)),
          state_(std::move(state)),
          file_(std::move(file)),
          finished_(std::move(finished)) {}

    // n is the 1-based number of this frame; at the fault's number the frame is refused and the
    // count stays, so every later accept fails at that number again.
    std::expected<void, Error> accept(const CapturedFrame&) override {
        std::lock_guard lock(shared_->mutex);
        const std::size_t n = state_->accepted + 1;
        if (state_->faults.encode_error && state_->faults.encode_error->first == n)
            return std::unexpected(make_error(ErrorKind::other, state_->faults.encode_error->second));
        state_->accepted = n;
        return {};
    }

    std::expected<void, Error> write(const FramePixels& picture, std::int64_t time_100ns,
                                     std::optional<OutputFile> next_file) override {
        // Sleeps before taking any lock, so a slow write does not hold up the test thread.
        std::this_thread::sleep_for(state_->faults.write_delay);
        // A file switch: the current file ends first, then a copy of its record (same encoder
        // number, settings and opened flag) starts the new path with no frames.
        if (next_file) {
            // If ending fails, this returns before switching, so file_ and the record stay those
            // of the old file.
            if (auto ended = end_file(); !ended) return ended;
            file_ = std::move(*next_file);
            std::lock_guard lock(shared_->mutex);
            EncoderRecord record = shared_->encoders[state_->record];
            record.path = file_.path();
            record.frames.clear();
            record.finished = false;
            // The index of the record about to be pushed.
            state_->record = shared_->encoders.size();
            shared_->encoders.push_back(std::move(record));
        }
        std::lock_guard lock(shared_->mutex);
        const std::size_t n = state_->written + 1;
        // A transcode fault returns without storing the frame, and written stays unchanged.
        if (state_->faults.transcode_error && state_->faults.transcode_error->first == n)
            return std::unexpected(make_error(ErrorKind::other, state_->faults.transcode_error->second));
        EncodedFrame frame;
        frame.time_100ns = time_100ns;
        frame.picture_size = {picture.width, picture.height};
        // Only the two corner pixels are kept, which identify the grab through its counter bytes.
        frame.top_left_bgrx = pixel_at(picture, 0, 0);
        frame.bottom_right_bgrx = pixel_at(picture, picture.width - 1, picture.height - 1);
        frame.source_size = frame.picture_size;
        shared_->encoders[state_->record].frames.push_back(frame);
        state_->written = n;
        return {};
    }

    void stopped_by_error() override {
        std::lock_guard lock(shared_->mutex);
        state_->failed = true;
    }

    // With finish_error, the record is marked finished and the file closed, but the finished
    // report is never sent.
    std::expected<void, Error> finish() override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(shared_->mutex);
            state_->failed = true;  // takes no more frames
            error = state_->faults.finish_error;
        }
        if (error) {
            mark_finished();
            (void)file_.close();
            return std::unexpected(make_error(ErrorKind::other, *error));
        }
        return end_file();
    }

private:
    void mark_finished() {
        std::lock_guard lock(shared_->mutex);
        shared_->encoders[state_->record].finished = true;
    }

    // Outside the backend's lock: the report takes the listener's own locks.
    std::expected<void, Error> end_file() {
        // After a failed end the file is already closed, so later ends, finish among them, succeed
        // without reporting again.
        if (file_failed_) return {};  // closed already by a failed end
        mark_finished();
        (void)file_.close();
        std::optional<std::string> error;
        {
            std::lock_guard lock(shared_->mutex);
            // A 1-based count of end attempts, failed ones included.
            const std::size_t n = ++state_->files_ended;
            if (state_->faults.end_file_error && state_->faults.end_file_error->first == n)
                error = state_->faults.end_file_error->second;
        }
        if (error) {
            file_failed_ = true;
            return std::unexpected(make_error(ErrorKind::other, std::move(*error)));
        }
        finished_(file_.path());
        return {};
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<SinkState> state_;
    OutputFile file_;
    FileFinished finished_;
    bool file_failed_ = false;
};

}  // namespace

// Starts with one monitor; id_of in set_monitors gives it id 1.
FakeBackend::FakeBackend() : shared_(std::make_shared<Shared>()) {
    FakeMonitor monitor;
    monitor.friendly_name = "Fake Monitor";
    set_monitors({monitor});
}

FakeBackend::~FakeBackend() = default;

void FakeBackend::set_monitors(std::vector<FakeMonitor> monitors) {
    std::lock_guard lock(shared_->mutex);
    // Ids are assigned before the list is replaced, so every new name already has one.
    for (const auto& monitor : monitors) shared_->id_of(monitor.device_name);
    shared_->monitors = std::move(monitors);
    for (const auto& weak : shared_->sources)
        if (auto source = weak.lock()) {
            const bool present =
                std::any_of(shared_->monitors.begin(), shared_->monitors.end(),
                            [&](const FakeMonitor& m) { return m.device_name == source->device_name; });
            // Each call that finds a live source's monitor missing pushes another close event for
            // it.
            if (!present) shared_->push(source, ClosedEvent{});
        }
}

void FakeBackend::fail_enumeration(std::optional<std::string> text) {
    std::lock_guard lock(shared_->mutex);
    shared_->enumeration_error = std::move(text);
}

// The mutex is released before set_monitors locks it again, because std::mutex is not recursive.
void FakeBackend::remove_monitor(const std::string& device_name) {
    std::vector<FakeMonitor> rest;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& monitor : shared_->monitors)
            if (monitor.device_name != device_name) rest.push_back(monitor);
    }
    set_monitors(std::move(rest));
}

// Changes only the monitor entry; sources see the new size in the next emitted frame event, and
// their pool keeps its size.
void FakeBackend::resize_monitor(const std::string& device_name, Size size) {
    std::lock_guard lock(shared_->mutex);
    for (auto& monitor : shared_->monitors)
        if (monitor.device_name == device_name) {
            monitor.width = size.width;
            monitor.height = size.height;
        }
}

void FakeBackend::set_start_faults(StartFaults faults) {
    std::lock_guard lock(shared_->mutex);
    shared_->start_faults = std::move(faults);
}

// nth_open is 1-based and matches the running count of open_encoder_sink calls, failed opens
// included.
void FakeBackend::set_encoder_faults(std::size_t nth_open, EncoderFaults faults) {
    std::lock_guard lock(shared_->mutex);
    shared_->encoder_faults[nth_open] = std::move(faults);
}

void FakeBackend::emit_frame() { emit_frames(1); }

// count rounds, each giving one event per live source whose monitor exists with a nonzero width;
// e.g. count 3 with two such sources pushes 6 events.
void FakeBackend::emit_frames(std::size_t count) {
    std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < count; ++i)
        for (const auto& weak : shared_->sources)
            if (auto source = weak.lock()) {
                Size size;
                for (const auto& monitor : shared_->monitors)
                    if (monitor.device_name == source->device_name) size = {monitor.width, monitor.height};
                if (size.width != 0) shared_->push(source, FrameEvent{size});
            }
}

// Polls every 1 ms: idle when no live source has queued or in-progress events and each live,
// non-failed sink has written every frame it accepted; false once the timeout passes.
bool FakeBackend::wait_idle(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(shared_->mutex);
            bool idle = true;
            for (const auto& weak : shared_->sources)
                if (auto source = weak.lock(); source && (!source->events.empty() || source->busy)) idle = false;
            for (const auto& weak : shared_->sinks)
                if (auto sink = weak.lock(); sink && !sink->failed && sink->written < sink->accepted) idle = false;
            if (idle) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeBackend::use_manual_clock() {
    std::lock_guard lock(shared_->mutex);
    // The first call freezes time at the real now; later calls keep the manual time already
    // reached.
    if (!shared_->manual_clock) shared_->manual_now = Clock::now();
    shared_->manual_clock = true;
}

void FakeBackend::advance_clock(std::chrono::nanoseconds by) {
    std::lock_guard lock(shared_->mutex);
    // Advances the stored time even in real-clock mode, where now ignores it until
    // use_manual_clock.
    shared_->manual_now += std::chrono::duration_cast<Clock::duration>(by);
}

std::vector<EncoderRecord> FakeBackend::encoders() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->encoders;
}

// Counts registered queues that still exist; a queue is owned by its FakeSource, so this drops
// when the source is destroyed.
std::size_t FakeBackend::running_captures() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<std::size_t>(std::count_if(shared_->sources.begin(), shared_->sources.end(),
                                                  [](const auto& weak) { return !weak.expired(); }));
}

Clock::time_point FakeBackend::now() {
    std::lock_guard lock(shared_->mutex);
    return shared_->now();
}

// Returns the first monitor whose area contains (0, 0); e.g. x = -1920 with width 1920 fails,
// since 0 < 0 is false. The 64-bit sums keep x + width from overflowing.
std::expected<Monitor, Error> FakeBackend::find_primary_monitor() {
    std::lock_guard lock(shared_->mutex);
    for (const auto& m : shared_->monitors)
        if (m.x <= 0 && 0 < m.x + std::int64_t{m.width} && m.y <= 0 && 0 < m.y + std::int64_t{m.height})
            return Monitor{shared_->id_of(m.device_name)};
    return std::unexpected(make_error(ErrorKind::monitor_not_found));
}

std::expected<std::vector<Monitor>, Error> FakeBackend::enumerate_monitors() {
    std::lock_guard lock(shared_->mutex);
    // The enumeration fault affects only this call; the other monitor queries still succeed.
    if (shared_->enumeration_error)
        return std::unexpected(make_error(ErrorKind::monitor_enumeration, *shared_->enumeration_error));
    std::vector<Monitor> handles;
    for (const auto& m : shared_->monitors) handles.push_back(Monitor{shared_->id_of(m.device_name)});
    return handles;
}

std::expected<std::string, Error> FakeBackend::monitor_device_name(Monitor monitor) {
    std::lock_guard lock(shared_->mutex);
    const FakeMonitor* m = shared_->by_id(monitor.id);
    if (m == nullptr || m->device_name_fails) return std::unexpected(make_error(ErrorKind::monitor_info));
    return m->device_name;
}

std::expected<std::string, Error> FakeBackend::monitor_friendly_name(Monitor monitor) {
    std::lock_guard lock(shared_->mutex);
    const FakeMonitor* m = shared_->by_id(monitor.id);
    // device_name_fails also makes the friendly name fail.
    if (m == nullptr || m->device_name_fails || !m->friendly_name)
        return std::unexpected(make_error(ErrorKind::monitor_name));
    return *m->friendly_name;
}

std::expected<Size, Error> FakeBackend::monitor_size(Monitor monitor) {
    std::lock_guard lock(shared_->mutex);
    const FakeMonitor* m = shared_->by_id(monitor.id);
    if (m == nullptr || m->size_fails) return std::unexpected(make_error(ErrorKind::monitor_settings));
    return Size{m->width, m->height};
}

std::expected<std::unique_ptr<CaptureDevice>, Error> FakeBackend::create_device() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->start_faults.device_error)
        return std::unexpected(make_error(ErrorKind::other, *shared_->start_faults.device_error));
    return std::make_unique<FakeDevice>(shared_);
}

std::expected<std::unique_ptr<EncoderSink>, Error> FakeBackend::open_encoder_sink(OutputFile first_file,
                                                                                  const EncoderSettings& settings,
                                                                                  FileFinished finished) {
    std::lock_guard lock(shared_->mutex);
    // Counted before the fault check, so failed opens also advance the numbering that
    // set_encoder_faults keys on.
    const std::size_t nth = ++shared_->encoders_opened;
    EncoderRecord record;
    record.encoder = nth;
    record.path = first_file.path();
    record.settings = settings;
    auto state = std::make_shared<SinkState>();
    state->record = shared_->encoders.size();
    if (auto it = shared_->encoder_faults.find(nth); it != shared_->encoder_faults.end()) state->faults = it->second;
    // A failed open still leaves a record, with opened false, and registers no sink.
    if (state->faults.open_error) {
        shared_->encoders.push_back(std::move(record));
        return std::unexpected(*state->faults.open_error);
    }
    record.opened = true;
    shared_->encoders.push_back(std::move(record));
    shared_->sinks.push_back(state);
    return std::make_unique<FakeSink>(shared_, std::move(state), std::move(first_file), std::move(finished));
}

}  // namespace capture::fake
