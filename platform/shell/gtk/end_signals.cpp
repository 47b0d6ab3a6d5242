#include "end_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <utility>

namespace shell::gtk {
namespace {

constexpr int end_signals[] = {SIGTERM, SIGINT, SIGHUP};

struct EndRequest {
    std::function<void()> handler;
    bool requested = false;
};

gboolean on_end_signal(gpointer data) {
    auto* request = static_cast<EndRequest*>(data);
    if (request->requested) return G_SOURCE_CONTINUE;
    request->requested = true;
    // The handler may block the loop while it stops what runs, so the next signal must not wait
    // for the loop: it takes the default action straight away.
    for (int signal : end_signals) std::signal(signal, SIG_DFL);
    request->handler();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_signals_to_end(std::function<void()> handler) {
    // Lives as long as the process.
    auto* request = new EndRequest{std::move(handler)};
    for (int signal : end_signals) g_unix_signal_add(signal, on_end_signal, request);
}

}  // namespace shell::gtk
