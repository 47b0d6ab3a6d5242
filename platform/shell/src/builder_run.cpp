/*
 * Starts the application. It raises the open file limit, brings up the backend, builds the
 * Application from the builder's parts and then runs the event loop. Single-instance claiming
 * happens before plugins are initialized, and windows and the setup hook run from inside the loop.
 */
#include <utility>

#include "detail/application.h"
#include "detail/backend.h"
#include "detail/open_file_limit.h"
#include "shell/builder.h"
#include "shell/fatal.h"

namespace shell {

std::expected<void, std::string> Builder::run(AppContext context) && {
    detail::raise_open_file_limit();
    auto backend = detail::make_backend();
    if (auto ready = backend->initialize(context); !ready) return std::unexpected(ready.error());

    auto app = std::make_shared<detail::Application>(std::move(context), states_, std::move(plugins_),
                                                     std::move(handler_), std::move(backend));
    app->set_external_link_handler(std::move(external_links_));
    // Before any plugin, window or tray icon exists: a second start must leave no trace.
    if (second_start_ && !app->backend().claim_instance(app->context().config.identifier,
                                                        [app = app.get(), handler = second_start_] { handler(*app); }))
        app->backend().exit_process(0);
    app->initialize_plugins();
    if (end_request_) app->backend().watch_end_signals([app = app.get(), handler = end_request_] { handler(*app); });

    std::expected<void, std::string> outcome;
    // A window creation failure stops the loop and is returned, while a failing setup hook goes to
    // fatal instead.
    app->backend().run_loop([&] {
        if (auto created = app->create_windows(); !created) {
            outcome = std::unexpected(created.error());
            app->backend().stop_loop();
            return;
        }
        if (!setup_) return;
        if (auto done = setup_(*app); !done)
            fatal("Failed to setup app: error encountered during setup hook: " + done.error());
    });
    // Only a failed build leaves the loop; an exit ends the process from inside it.
    if (outcome) outcome = std::unexpected("the event loop ended without an exit");
    return outcome;
}

}  // namespace shell
