/*
 * Assembles the application on the window shell and runs it: a setup step, the plugins, the
 * recording and replay states kept by the shell, the command dispatcher, quit and second-start
 * handling, and external links opened in the default handler. The page context comes from the
 * embedded page files through build_context_on_thread while the builder is configured. The builder
 * and that context are then both handed to run.
 */
#include "lib.h"

#include <string>
#include <utility>

#include <reelkeeper/embedded_pages.h>
#include <shell/builder.h>
#include <shell/fatal.h>
#include <shell/opener.h>
#include <shell/pages.h>
#include <shell/plugins.h>

#include "app_context.h"
#include "capture_windows.h"
#include "commands.h"
#include "context_thread.h"
#include "leftovers_at_start.h"
#include "quit.h"
#include "replay_buffer_windows.h"
#include "tray.h"

namespace reelkeeper {

void run() {
    auto builder = shell::Builder::default_builder();
    builder
        .setup([](shell::AppHandle& app) {
            // It returns at once and leaves the work to a worker thread, so setup_app is not held
            // up by leftover exports.
            finish_exports_at_start(app);
            return setup_app(app);
        })
        .plugin(shell::plugins::make_shell())
        .plugin(shell::plugins::make_store())
        .plugin(shell::plugins::make_dialog())
        .plugin(shell::plugins::make_fs())
        .plugin(shell::plugins::make_notification())
        .plugin(shell::plugins::make_http())
        .plugin(shell::plugins::make_global_shortcut())
        .plugin(shell::plugins::make_autostart())
        .plugin(shell::plugins::make_opener())
        .plugin(shell::plugins::make_credentials())
        .manage<RecordingState>()
        .manage<ReplayBufferState>()
        .invoke_handler(dispatch_command)
        .on_end_request(quit_cleanly)
        .on_second_start(on_second_start)
        .external_links([](shell::AppHandle&, const std::string& url) { shell::opener::open_in_default_handler(url); });

    shell::PageFiles page_files(embedded_page_table(), embedded_script_hashes());
    auto context =
        build_context_on_thread([page_files = std::move(page_files)] { return build_app_context(page_files); });

    // Run consumes the builder; a run that answers an error ends the process through fatal with
    // that text.
    const auto ran = std::move(builder).run(std::move(context));
    if (!ran) shell::fatal("error while running the application: " + ran.error());
}

}  // namespace reelkeeper
