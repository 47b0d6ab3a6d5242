/*
 * Runs a sidecar for the page's execute command. execute reads the program and optional args,
 * checks them with runner_scope_allows, and resolves the sidecar file beside the executable. It
 * then starts run_to_end as a detached coroutine on the app runtime. run_to_end spawns the process
 * and collects every stdout and stderr piece. It answers once: with the code, the signal and both
 * outputs, or with a runner error if one occurred.
 */
#include "execute.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "shell/fatal.h"
#include "shell/plugin_args.h"

namespace shell::plugins {
namespace {

// An entry names the program only when its name equals it exactly and sidecar is true; entries
// without a true sidecar flag never match.
bool names_sidecar(const Json& entry, std::string_view program) {
    if (!entry.is_object()) return false;
    auto name = entry.find("name");
    auto sidecar = entry.find("sidecar");
    return name != entry.end() && name->is_string() && name->get_ref<const std::string&>() == program &&
           sidecar != entry.end() && sidecar->is_boolean() && sidecar->get<bool>();
}

bool any_names(const Json& entries, std::string_view program) {
    if (!entries.is_array()) return false;
    for (const Json& entry : entries)
        if (names_sidecar(entry, program)) return true;
    return false;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The command and reply are taken by value because the coroutine outlives the execute call that
// started it.
asio::awaitable<void> run_to_end(sidecar::Command command, Reply reply) {
    auto executor = co_await asio::this_coro::executor;
    auto child = command.spawn(executor);
    if (!child) {
        reply.reject(child.error());
        co_return;
    }
    Bytes out, err;
    Json code = nullptr, signal = nullptr;
    std::optional<Error> failure;
    // Events are drained until the stream ends, so a runner error does not stop collecting; the
    // last error seen is the one reported.
    while (auto event = co_await child->next()) {
        std::visit(
            [&](auto& happened) {
                using Kind = std::decay_t<decltype(happened)>;
                if constexpr (std::is_same_v<Kind, sidecar::StdoutPiece>)
                    out.insert(out.end(), happened.bytes.begin(), happened.bytes.end());
                else if constexpr (std::is_same_v<Kind, sidecar::StderrPiece>)
                    err.insert(err.end(), happened.bytes.begin(), happened.bytes.end());
                else if constexpr (std::is_same_v<Kind, sidecar::RunnerError>) failure = happened.error;
                else {
                    // Exit code and signal stay null unless the process reported them; e.g. a
                    // process killed by a signal answers a null code and a set signal.
                    if (happened.code) code = *happened.code;
                    if (happened.signal) signal = *happened.signal;
                }
            },
            *event);
    }
    if (failure) {
        reply.reject(*failure);
        co_return;
    }
    Json answer = Json::object();
    answer["code"] = code;
    answer["signal"] = signal;
    // Output bytes are copied into text unchanged, with no check of their encoding.
    answer["stdout"] = text_of(out);
    answer["stderr"] = text_of(err);
    reply.resolve(std::move(answer));
}

}  // namespace

bool runner_scope_allows(const std::optional<ResolvedPermission>& permission, std::string_view program,
                         const std::vector<std::string>& arguments) {
    if (!permission || !arguments.empty()) return false;
    return any_names(permission->allow_scopes, program) && !any_names(permission->deny_scopes, program);
}

void execute(AppHandle& app, Invoke& call) {
    const PluginArgs args("execute", call.payload);
    auto program = args.text("program");
    if (!program) return call.reply.reject(args_error(std::move(program.error())));
    std::vector<std::string> arguments;
    // args is read only when the payload is JSON and has that key; without it the program runs
    // with no arguments.
    if (call.payload.index() == 0 && std::get<Json>(call.payload).contains("args")) {
        auto given = args.texts("args");
        if (!given) return call.reply.reject(args_error(std::move(given.error())));
        arguments = std::move(*given);
    }
    if (!runner_scope_allows(call.permission, *program, arguments))
        return call.reply.reject(make_error(ErrorKind::program_not_allowed, *program));
    // The sidecar's file lies beside the executable under its own name, without the folder the
    // manifest lists it in.
    const std::string file = std::filesystem::path(*program).filename().string();
    const auto executable = app.executable_path();
    if (!executable) return call.reply.reject(executable.error());
    auto where = sidecar::resolve(*executable, file);
    if (!where) return call.reply.reject(where.error());
    sidecar::Command command(std::move(*where));
    command.args(std::move(arguments)).end_with_program();
    // An exception escaping the coroutine ends the program through fatal.
    asio::co_spawn(app.runtime().executor(), run_to_end(std::move(command), call.reply), [](std::exception_ptr fault) {
        if (fault) fatal("fault while running a sidecar for the page");
    });
}

}  // namespace shell::plugins
