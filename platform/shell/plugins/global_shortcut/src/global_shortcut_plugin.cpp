/*
 * Serves the page's global-shortcut commands: register, unregister, unregister_all and
 * is_registered. Each text is parsed to a Shortcut, and its id keys both the plugin's
 * registrations_ and the KeyGrabber's own grabs, so "Alt+C" and "alt+c" share one entry and one
 * grab. When register fails to parse or grab, it records nothing and releases only what that call
 * newly grabbed. Key events come back from the grabber through on_key, which finds the
 * registration and sends a JSON event to its channel.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "key_grabber.h"
#include "shell/channel.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "shell/shortcut.h"

namespace shell::plugins {
namespace {

using global_shortcut::KeyGrabber;

// The page's shortcuts: each one grabbed once, its events sent to the channel of its latest
// registration.
class GlobalShortcutPlugin final : public Plugin {
public:
    std::string_view name() const override { return "global-shortcut"; }

    // Returns false for a command it does not know. Each known command is answered through answer,
    // whether it succeeds or is refused.
    bool handle(std::string_view command, Invoke& call) override {
        const PluginArgs args(command, call.payload);
        if (command == "register") answer(call, register_shortcuts(call, args));
        else if (command == "unregister") answer(call, unregister(args));
        else if (command == "unregister_all") answer(call, unregister_all());
        else if (command == "is_registered") answer(call, is_registered(args));
        else return false;
        return true;
    }

private:
    // The text is kept as it was registered. It is reported in events and parsed again by
    // unregister_all.
    struct Registration {
        std::string text;
        Channel channel;
    };

    static void answer(Invoke& call, std::expected<Json, Error> outcome) {
        if (outcome) call.reply.resolve(std::move(*outcome));
        else call.reply.reject(outcome.error());
    }

    // The handler must be a field of an object payload that Channel::from_argument accepts;
    // otherwise the call is refused before any shortcut is parsed or grabbed.
    std::expected<Json, Error> register_shortcuts(const Invoke& call, const PluginArgs& args) {
        auto texts = args.texts("shortcuts");
        if (!texts) return std::unexpected(args_error(std::move(texts.error())));
        const Json* payload = std::get_if<Json>(&call.payload);
        const auto handler =
            payload != nullptr && payload->is_object() ? payload->find("handler") : Json::const_iterator();
        std::optional<Channel> channel;
        if (payload != nullptr && payload->is_object() && handler != payload->end())
            channel = Channel::from_argument(call.webview, *handler);
        if (!channel) return std::unexpected(args_error(args.invalid("handler", "expected a channel")));
        std::vector<Shortcut> shortcuts;
        // Every text is parsed before the first grab, so one bad text leaves the X server
        // untouched.
        for (const std::string& text : *texts) {
            auto parsed = parse_shortcut(text);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            shortcuts.push_back(*parsed);
        }
        // All or nothing: a refused shortcut releases those this call has grabbed before it.
        std::vector<Shortcut> grabbed_now;
        for (std::size_t i = 0; i < shortcuts.size(); ++i) {
            // known is read before the grab. A shortcut registered by an earlier call is already
            // grabbed, so grab returns at once. It stays out of grabbed_now, so a later failure
            // does not take it from its earlier registration.
            const bool known = registrations_.contains(shortcuts[i].id());
            if (auto grabbed = grabber().grab(shortcuts[i]); !grabbed) {
                for (const Shortcut& earlier : grabbed_now) grabber().ungrab(earlier);
                return std::unexpected(
                    error_around(ErrorKind::shortcut_not_registered, (*texts)[i], std::move(grabbed.error())));
            }
            if (!known) grabbed_now.push_back(shortcuts[i]);
        }
        // Registering again replaces text and channel: after "Alt+C" and then "alt+c", events go
        // to the newer channel and report "alt+c".
        for (std::size_t i = 0; i < shortcuts.size(); ++i)
            registrations_.insert_or_assign(shortcuts[i].id(), Registration{(*texts)[i], *channel});
        return Json();
    }

    std::expected<Json, Error> unregister(const PluginArgs& args) {
        auto texts = args.texts("shortcuts");
        if (!texts) return std::unexpected(args_error(std::move(texts.error())));
        for (const std::string& text : *texts) {
            auto parsed = parse_shortcut(text);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            // Only a registered text is ungrabbed, and an unknown one passes without error. An
            // unparsable text stops the loop, but the texts before it stay removed.
            if (registrations_.erase(parsed->id()) > 0) grabber().ungrab(*parsed);
        }
        return Json();
    }

    std::expected<Json, Error> unregister_all() {
        for (const auto& [id, registration] : registrations_)
            if (auto parsed = parse_shortcut(registration.text)) grabber().ungrab(*parsed);
        registrations_.clear();
        return Json();
    }

    std::expected<Json, Error> is_registered(const PluginArgs& args) {
        auto text = args.text("shortcut");
        if (!text) return std::unexpected(args_error(std::move(text.error())));
        auto parsed = parse_shortcut(*text);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        return Json(registrations_.contains(parsed->id()));
    }

    // Events for an unregistered shortcut are dropped. The id sent is Shortcut::id, for example (4
    // << 32) | XK_c for Alt+C.
    void on_key(const Shortcut& shortcut, KeyGrabber::KeyState state) {
        const auto found = registrations_.find(shortcut.id());
        if (found == registrations_.end()) return;
        Json event = Json::object();
        event["shortcut"] = found->second.text;
        event["id"] = shortcut.id();
        event["state"] = state == KeyGrabber::KeyState::pressed ? "Pressed" : "Released";
        found->second.channel.send(event);
    }

    // Connected on first use, so a program whose page never registers a shortcut needs no X
    // connection of its own.
    KeyGrabber& grabber() {
        if (!grabber_)
            grabber_ = std::make_unique<KeyGrabber>(
                [this](const Shortcut& shortcut, KeyGrabber::KeyState state) { on_key(shortcut, state); });
        return *grabber_;
    }

    std::unique_ptr<KeyGrabber> grabber_;
    std::map<std::uint64_t, Registration> registrations_;
};

}  // namespace

std::unique_ptr<Plugin> make_global_shortcut() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace shell::plugins
