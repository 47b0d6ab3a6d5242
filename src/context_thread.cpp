/*
 * Builds the application context on a pthread of its own with an 8 MiB stack and blocks the caller
 * until that thread ends. The work record lives on the caller's stack and reaches the thread
 * through a pointer. This holds up because the record is read only after the join. Every failure
 * here ends the program through shell::fatal instead of returning.
 */
#include "context_thread.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <pthread.h>

#include <shell/fatal.h>

#include "fs_errors.h"

namespace reelkeeper {
namespace {

// `context` stays empty until `build` returns, which is how a thread that built nothing is
// detected after the join.
struct ContextWork {
    std::function<shell::AppContext()> build;
    std::optional<shell::AppContext> context;
};

void* build_context(void* argument) {
    // The name fits Linux's 15-character limit for thread names; a failure to set it is ignored.
    pthread_setname_np(pthread_self(), "gen-app-context");
    auto& work = *static_cast<ContextWork*>(argument);
    // An exception must not leave a thread's start routine, so any fault is turned into a fatal
    // message here, with its text when it is a std::exception.
    try {
        work.context = work.build();
    } catch (const std::exception& fault) {
        shell::fatal(std::string("failed to build the application context: ") + fault.what());
    } catch (...) {
        shell::fatal("failed to build the application context");
    }
    return nullptr;
}

[[noreturn]] void cannot_start(int error_number) {
    shell::fatal("unable to create thread with 8MiB stack: " + fs_error_text(error_number));
}

}  // namespace

shell::AppContext build_context_on_thread(std::function<shell::AppContext()> build) {
    ContextWork work{std::move(build), std::nullopt};

    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) cannot_start(error);
    // pthread calls return their error number instead of setting errno, so that number goes
    // straight into the message.
    if (const int error = pthread_attr_setstacksize(&attributes, context_thread_stack_bytes); error != 0) {
        cannot_start(error);
    }
    pthread_t thread{};
    const int started = pthread_create(&thread, &attributes, build_context, &work);
    // The attributes are destroyed before the result of pthread_create is looked at, so they are
    // released on both paths.
    pthread_attr_destroy(&attributes);
    if (started != 0) cannot_start(started);

    // The join is what lets `work` be read safely: the thread has finished writing it and no
    // longer points into this frame.
    if (const int error = pthread_join(thread, nullptr); error != 0) {
        shell::fatal("failed to join the context thread: " + fs_error_text(error));
    }
    if (!work.context) shell::fatal("the context thread built no application context");
    return std::move(*work.context);
}

}  // namespace reelkeeper
