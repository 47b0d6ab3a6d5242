/*
 * Starts capture on a thread of its own and hands frames to a handler there. start_capture_with
 * spawns run_capture_thread and blocks on a StartReport until that thread has opened its eventfd
 * queue, created the device, handler and source, and started the source, or has failed at one of
 * those steps. Delivery then runs inside message_loop, which polls the queue and the source and
 * pumps source events into the handler under the handler's mutex until a quit is posted. The
 * shared halt flag and ThreadControl carry stop requests, the kept error and the final result back
 * to the CaptureThread handle.
 */
#include "capture/backend.h"
#include "capture/capture.h"
#include "thread_control.h"

#include <poll.h>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <system_error>

namespace capture {
namespace {

// Ids start at 1, so 0 stays free for CaptureThread::id to report a handle without a live thread.
std::atomic<std::uint64_t> next_thread_id{1};

// How the capture thread's start ended, for the thread that waits in start_capture.
struct StartReport {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<Error> error;
    SharedHandler handler;
};

// The fields are set under the mutex and the notify follows; the waiter uses done as its
// predicate, so a notify sent before it starts waiting is not lost.
void report(StartReport& start, std::optional<Error> error, SharedHandler handler) {
    {
        std::lock_guard lock(start.mutex);
        start.done = true;
        start.error = std::move(error);
        start.handler = std::move(handler);
    }
    start.changed.notify_all();
}

// Hands what the source reports to the handler, by the kit's rules.
class Delivery final : public SourceEvents {
public:
    Delivery(FrameSource& source, LockedHandler& handler, std::atomic<bool>& halt, ThreadControl& control)
        : source_(source), handler_(handler), halt_(halt), control_(control), pool_size_(source.item_size()) {}

    // Returns false only when grab gave a set but empty frame, which is counted as a skipped grab;
    // every other path, ignored frames included, returns true.
    bool frame_arrived(Size content_size) override {
        // Once halted, frames are ignored without grabbing.
        if (halt_.load()) return true;
        if (content_size != pool_size_) {
            // The frame that shows a new size is dropped; later ones come at that size.
            if (source_.recreate_frame_pool(content_size)) pool_size_ = content_size;
            return true;
        }
        // An unset result from grab is passed over; a set but empty one means no buffer was free.
        auto frame = source_.grab();
        if (!frame) return true;
        if (!*frame) {
            // The encoder is behind: the change is taken at a later grab, never queued up.
            control_.count_skipped_grab();
            return false;
        }
        // The handler mutex serializes this call with item_closed and any other holder of the
        // LockedHandler; halt is checked again under it because it may have been set while this
        // thread waited.
        std::lock_guard lock(handler_.mutex);
        if (halt_.load()) return true;
        // A handler failure is kept as a frame_handler error, stops further delivery and posts a
        // quit; once the loop ends, mark_finished reports the kept error.
        if (auto handled = handler_.handler->handle_frame(**frame); !handled) {
            control_.keep_error(error_around(ErrorKind::frame_handler, std::move(handled.error())));
            halt_.store(true);
            (void)control_.post_quit();
        }
        return true;
    }

    void item_closed() override {
        // Halt is set before taking the lock, so frame_arrived stops delivering while the closed
        // notice waits for the handler.
        halt_.store(true);
        {
            std::lock_guard lock(handler_.mutex);
            if (auto closed = handler_.handler->handle_capture_closed(); !closed)
                control_.keep_error(error_around(ErrorKind::frame_handler, std::move(closed.error())));
        }
        (void)control_.post_quit();
    }

private:
    FrameSource& source_;
    LockedHandler& handler_;
    std::atomic<bool>& halt_;
    ThreadControl& control_;
    // Starts at the source's item size and changes only when recreating the pool succeeds, so a
    // failed recreate is tried again on the next frame.
    Size pool_size_;
};

// Turns the source's next wakeup into a poll timeout: none gives -1, an unlimited wait; a time
// already past gives 0; the rest is rounded up, so 2.3 ms left gives 3 and poll does not wake
// early. Values above INT_MAX are capped.
int poll_timeout(const FrameSource& source) {
    const auto wakeup = source.wakeup_time();
    if (!wakeup) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeup - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Runs until a quit message arrives; false when the loop itself failed.
bool message_loop(ThreadControl& control, FrameSource& source, Delivery& delivery) {
    for (;;) {
        // Quit messages and source readiness share one poll; a source with a negative wait
        // descriptor is left out of the set.
        pollfd fds[2] = {{control.queue_fd(), POLLIN, 0}, {source.wait_fd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        // A signal that interrupts poll is not a failure; the loop goes on to the quit check.
        if (::poll(fds, count, poll_timeout(source)) < 0 && errno != EINTR) return false;
        // Quit is checked before pumping, so a posted quit ends the loop without delivering
        // further events.
        if (control.take_quit()) return true;
        if (!source.pump(delivery)) return false;
    }
}

// Each failed step closes the queue, records the error as the thread's result and wakes
// start_capture_with with it, with no handler in the report.
void run_capture_thread(std::shared_ptr<ThreadControl> control, CaptureOptions options, HandlerFactory create,
                        std::shared_ptr<Backend> backend, HaltFlag halt, std::shared_ptr<StartReport> start) {
    auto fail = [&](Error error) {
        control->close_queue();
        control->mark_finished(error);
        report(*start, std::move(error), nullptr);
    };
    // The queue must exist before anything can post a quit; until then post_quit answers
    // no_queue_yet.
    if (!control->open_queue()) return fail(make_error(ErrorKind::message_queue));

    auto device = backend->create_device();
    if (!device) return fail(error_around(ErrorKind::capture_device, std::move(device.error())));

    auto created = create();
    if (!created) return fail(error_around(ErrorKind::handler_creation, std::move(created.error())));
    auto handler = std::make_shared<LockedHandler>();
    handler->handler = std::move(*created);

    // From here on a failed start releases the handler on this thread before reporting.
    auto fail_with_handler = [&](Error error) {
        handler.reset();
        fail(std::move(error));
    };
    // The checks run in order (monitor, capture support, border toggle when not left at the
    // platform default, start), and the first failure is the one reported.
    auto source = (*device)->create_item(options.monitor);
    if (!source) return fail_with_handler(make_error(ErrorKind::monitor_gone));
    if (!(*device)->capture_supported()) return fail_with_handler(make_error(ErrorKind::capture_unsupported));
    if (options.draw_border != Toggle::platform_default && !(*device)->border_toggle_supported())
        return fail_with_handler(make_error(ErrorKind::border_unsupported));
    if (auto started = (*source)->start(options); !started)
        return fail_with_handler(error_around(ErrorKind::capture_failed, std::move(started.error())));

    // Success is reported only after the source has started, sharing the LockedHandler with the
    // caller; later failures reach the caller through the kept error and mark_finished.
    report(*start, std::nullopt, handler);

    Delivery delivery(**source, *handler, *halt, *control);
    const bool loop_ok = message_loop(*control, **source, delivery);
    // A failed loop sets halt, so frame_arrived ignores later frames and any holder of the flag
    // sees that capture stopped.
    if (!loop_ok) halt->store(true);

    // Source, device and this thread's handler reference are released before the queue closes and
    // before finished is set.
    source->reset();
    device->reset();
    handler.reset();
    control->close_queue();
    // A loop failure outranks any kept handler error.
    if (!loop_ok) return control->mark_finished(make_error(ErrorKind::message_loop));
    control->mark_finished(control->kept_error());
}

}  // namespace

// Blocks until the new thread reports its start; on failure it joins the thread before returning
// the error.
std::expected<RunningCapture, Error> start_capture_with(const CaptureOptions& options, HandlerFactory create) {
    auto control = std::make_shared<ThreadControl>(next_thread_id.fetch_add(1));
    auto halt = std::make_shared<std::atomic<bool>>(false);
    auto start = std::make_shared<StartReport>();
    std::thread thread;
    try {
        // A thread that cannot be created aborts the process through fatal instead of returning an
        // error.
        thread = std::thread(run_capture_thread, control, options, std::move(create), current_backend(), halt, start);
    } catch (const std::system_error& error) {
        fatal(std::string("Failed to start the capture thread: ") + error.what());
    }

    std::unique_lock lock(start->mutex);
    start->changed.wait(lock, [&] { return start->done; });
    if (start->error) {
        auto error = std::move(*start->error);
        lock.unlock();
        thread.join();
        return std::unexpected(std::move(error));
    }
    // The handler is moved out while the lock is held, since the capture thread wrote it under
    // that lock.
    RunningCapture running{halt, std::move(start->handler), std::nullopt};
    lock.unlock();
    running.capture_thread.emplace(std::move(control), std::move(thread));
    return running;
}

CaptureThread::CaptureThread(std::shared_ptr<ThreadControl> control, std::thread thread)
    : control_(std::move(control)), thread_(std::move(thread)) {}
CaptureThread::CaptureThread(CaptureThread&&) noexcept = default;
// A thread this handle already holds is detached, not joined, before it takes the other's; the
// other is left without a thread.
CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.detach();
        control_ = std::move(other.control_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}
CaptureThread::~CaptureThread() {
    if (thread_.joinable()) thread_.detach();
}

// Gives 0 once the thread has been joined or detached, or when there is no control.
std::uint64_t CaptureThread::id() const noexcept { return control_ && thread_.joinable() ? control_->id() : 0; }
bool CaptureThread::finished() const noexcept { return !control_ || control_->finished(); }
PostResult CaptureThread::post_quit() { return control_ ? control_->post_quit() : PostResult::failed; }

// Joins while the thread is joinable; otherwise the thread must already have finished, or the
// process aborts. The result is the error passed to mark_finished, if there was one.
std::expected<void, Error> CaptureThread::join() {
    if (thread_.joinable()) {
        try {
            thread_.join();
        } catch (const std::system_error& error) {
            fatal(std::string("Failed to wait for the capture thread: ") + error.what());
        }
    } else if (!control_ || !control_->finished()) {
        fatal("Failed to wait for the capture thread");
    }
    if (auto result = control_->result()) return std::unexpected(std::move(*result));
    return {};
}

std::uint64_t CaptureThread::skipped_grabs() const noexcept { return control_ ? control_->skipped_grabs() : 0; }

void CaptureThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

}  // namespace capture
