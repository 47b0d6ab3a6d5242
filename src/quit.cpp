#include "quit.h"

#include "capture_windows.h"
#include "replay_buffer_windows.h"

namespace reelkeeper {

void stop_captures(shell::AppHandle& app) {
    // Neither stop can fail in a way that should keep the program alive; "nothing runs" is one of
    // their refusals too.
    (void)stop_recording(app.state<RecordingState>());
    (void)stop_replay_buffer(app.state<ReplayBufferState>());
}

void quit_cleanly(shell::AppHandle& app) {
    stop_captures(app);
    app.exit(0);
}

}  // namespace reelkeeper
