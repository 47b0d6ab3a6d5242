/*
 * Handles get, set and delete for page secrets. Arguments are checked on the calling thread. The
 * blocking secret-store call is then posted to a strand on the runtime's executor, which settles
 * the reply from there. Since all work shares one strand, calls run one at a time in the order
 * they were posted. initialize must run before handle, because it sets the application id and
 * creates the strand.
 */
#include "shell/credentials_plugin.h"

#include <expected>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "secret_store.h"
#include "shell/app.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"

namespace shell::plugins {

CredentialsPlugin::CredentialsPlugin(std::optional<std::string> application) : application_(std::move(application)) {}

void CredentialsPlugin::initialize(AppHandle& app) {
    // An application id given at construction is kept; the configured identifier is used only when
    // none was given.
    if (!application_) application_ = app.context().config.identifier;
    queue_.emplace(asio::make_strand(app.runtime().executor()));
}

namespace {

// The Secret Service takes C strings: a NUL would cut the text short and keep another key or value.
std::expected<std::string, Error> whole_text(const PluginArgs& args, std::string_view name) {
    auto text = args.text(name);
    if (!text) return std::unexpected(args_error(std::move(text.error())));
    // For example, "a\0b" would reach the store as "a", so it is rejected instead.
    if (text->find('\0') != std::string::npos)
        return std::unexpected(args_error(args.invalid(name, "the text holds a NUL character")));
    return std::move(*text);
}

}  // namespace

bool CredentialsPlugin::handle(std::string_view command, Invoke& call) {
    // Other commands are not handled here; answering false lets another plugin take them.
    if (command != "get" && command != "set" && command != "delete") return false;
    const PluginArgs args(command, call.payload);
    auto key = whole_text(args, "key");
    // The comma form rejects the call and still answers true, since the command was handled.
    if (!key) return call.reply.reject(key.error()), true;
    if (key->empty()) return call.reply.reject(args_error(args.invalid("key", "the key is empty"))), true;

    if (command == "get") {
        // The lambda copies the application id and the reply and moves the key in, so it does not
        // depend on the Invoke once handle has returned.
        asio::post(*queue_, [application = *application_, key = std::move(*key), reply = call.reply] {
            auto secret = lookup_secret(application, key);
            if (!secret) return reply.reject(secret.error());
            // A missing item resolves to null, and a found item resolves to its text.
            reply.resolve(*secret ? Json(std::move(**secret)) : Json(nullptr));
        });
    } else if (command == "set") {
        // The value is read and checked only for set, and only after the key has passed.
        auto value = whole_text(args, "value");
        if (!value) return call.reply.reject(value.error()), true;
        asio::post(*queue_,
                   [application = *application_, key = std::move(*key), value = std::move(*value), reply = call.reply] {
                       auto stored = store_secret(application, key, value);
                       if (!stored) return reply.reject(stored.error());
                       reply.resolve(nullptr);
                   });
    } else {
        asio::post(*queue_, [application = *application_, key = std::move(*key), reply = call.reply] {
            auto cleared = clear_secret(application, key);
            if (!cleared) return reply.reject(cleared.error());
            reply.resolve(nullptr);
        });
    }
    return true;
}

std::unique_ptr<Plugin> make_credentials() { return std::make_unique<CredentialsPlugin>(); }

}  // namespace shell::plugins
