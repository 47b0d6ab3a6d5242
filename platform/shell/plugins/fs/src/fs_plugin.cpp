/*
 * Carries out the "fs" commands for the page. handle accepts only the listed commands and builds a
 * Request. The Request decodes the arguments and checks every path against the call's scope on the
 * calling thread, and gives back a Work closure. A bad argument or a refused path rejects the call
 * at once; otherwise the work is posted to the runtime's executor, and its Answer resolves or
 * rejects the call there. The closures keep their own copies of paths, data, the scope and the app
 * handle, so they stay valid after handle returns. Opened files go into the app's resource table
 * by id, and later calls find them there.
 */
#include "fs_plugin.h"

#include <asio/post.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "file_ops.h"
#include "open_files.h"
#include "shell/app.h"
#include "shell/base64.h"
#include "shell/path_scope.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"

namespace shell::plugins {
namespace {

using file_ops::Answer;
using file_ops::Path;
using Work = std::function<Answer()>;

// The call is answered on a worker with what the work gives.
void answer_off_main(Invoke& call, Work work) {
    // The task keeps its own copy of the reply and the work, not the Invoke, and replies from the
    // worker once the work ends.
    asio::post(call.webview.app().runtime().executor(), [reply = call.reply, work = std::move(work)] {
        Answer answer = work();
        if (answer) reply.resolve(std::move(*answer));
        else reply.reject(answer.error());
    });
}

// Only an unsigned number counts; a negative, fractional or absent mode keeps the fallback. The
// mask keeps permission bits, so octal 4755 becomes 0755.
unsigned mode_of(const Json& options, unsigned fallback) {
    auto mode = options.find("mode");
    if (mode == options.end() || !mode->is_number_unsigned()) return fallback;
    return mode->get<unsigned>() & 0777u;
}

// Only keys present as flags override the defaults; a missing key or one of the wrong type keeps
// the caller's default.
file_ops::WriteOptions write_options(const Json& options, file_ops::WriteOptions defaults) {
    auto take = [&](const char* key, bool& into) {
        if (auto value = PluginArgs::flag(options, key)) into = *value;
    };
    take("append", defaults.append);
    take("create", defaults.create);
    take("createNew", defaults.create_new);
    take("truncate", defaults.truncate);
    take("read", defaults.read);
    take("write", defaults.write);
    defaults.mode = mode_of(options, defaults.mode);
    return defaults;
}

// "data" arrives as base64 text; a decode failure is reported as an invalid "data" argument.
std::expected<Bytes, Error> data_of(const PluginArgs& args) {
    auto text = args.text("data");
    if (!text) return std::unexpected(args_error(text.error()));
    auto bytes = decode_base64(*text);
    if (!bytes) return std::unexpected(args_error(args.invalid("data", bytes.error())));
    return std::move(*bytes);
}

// Decodes and checks the call, and names the work to do; an error answers the call at once.
class Request {
public:
    // The scope is built once per call from the call and the folders picked in the dialog; it is
    // shared so each Work can keep it alive on the worker.
    Request(std::string_view command, Invoke& call)
        : args_(command, call.payload),
          scope_(std::make_shared<const PathScope>(PathScope::of_call(call, added_fs_folders()))),
          app_(call.webview.app_shared()) {}

    // handle passes only commands from the list, and each of them has a branch here.
    std::expected<Work, Error> work_for(std::string_view command) const {
        if (command == "mkdir")
            return with_path([](Path p, Json o) {
                return file_ops::make_folder(p, PluginArgs::flag(o, "recursive").value_or(false), mode_of(o, 0777));
            });
        // read_dir, exists and mkdir act on the checked path without a second scope check; the
        // reads pass the scope so open_held can check what was actually opened.
        if (command == "read_dir") return with_path([](Path p, Json) { return file_ops::list_folder(p); });
        if (command == "read_file")
            return with_path([scope = scope_](Path p, Json) { return file_ops::read_bytes(p, *scope); });
        if (command == "read_text_file")
            return with_path([scope = scope_](Path p, Json) { return file_ops::read_text(p, *scope); });
        if (command == "exists") return with_path([](Path p, Json) { return file_ops::exists(p); });
        if (command == "remove")
            return with_path(
                [](Path p, Json o) { return file_ops::remove(p, PluginArgs::flag(o, "recursive").value_or(false)); },
                Moves::yes);
        if (command == "rename") return rename();
        if (command == "write_file") return write_file();
        if (command == "read_text_file_lines")
            return open(file_ops::WriteOptions{.truncate = false, .read = true, .write = false});
        if (command == "open")
            return open(file_ops::WriteOptions{.create = false, .truncate = false, .read = true, .write = false});
        if (command == "read_text_file_lines_next") return next_line();
        if (command == "write") return write();
        return std::unexpected(Error{});
    }

private:
    // A path that is renamed or removed takes what lies inside it along.
    enum class Moves { no, yes };

    // Every path comes from a text argument; Moves picks check_movable over the plain check.
    std::expected<Path, Error> checked(const char* key, Moves moves = Moves::no) const {
        auto text = args_.text(key);
        if (!text) return std::unexpected(args_error(text.error()));
        return moves == Moves::yes ? scope_->check_movable(*text) : scope_->check(*text);
    }

    template <class F>
    std::expected<Work, Error> with_path(F operation, Moves moves = Moves::no) const {
        // The path is checked before the options are read, so a refused path is the error that is
        // reported.
        auto path = checked("path", moves);
        if (!path) return std::unexpected(path.error());
        auto options = args_.object("options");
        if (!options) return std::unexpected(args_error(options.error()));
        // Copies the path and the options into the closure, because the operation runs later on a
        // worker.
        return Work(
            [operation, path = std::move(*path), options = std::move(*options)] { return operation(path, options); });
    }

    std::expected<Work, Error> rename() const {
        // The old path is checked as movable, since its contents move; the new path only needs the
        // plain check.
        auto from = checked("oldPath", Moves::yes);
        if (!from) return std::unexpected(from.error());
        auto to = checked("newPath");
        if (!to) return std::unexpected(to.error());
        return Work([from = std::move(*from), to = std::move(*to)] { return file_ops::rename(from, to); });
    }

    std::expected<Work, Error> write_file() const {
        auto path = checked("path");
        if (!path) return std::unexpected(path.error());
        auto options = args_.object("options");
        if (!options) return std::unexpected(args_error(options.error()));
        // The data is decoded here on the calling thread, so bad base64 rejects the call before
        // any file is opened or truncated.
        auto data = data_of(args_);
        if (!data) return std::unexpected(data.error());
        // An empty WriteOptions gives the plain write defaults: create, truncate, write-only, mode
        // 0666.
        const auto how = write_options(*options, {});
        return Work([path = std::move(*path), how, data = std::move(*data), scope = scope_] {
            return file_ops::write_bytes(path, data, how, *scope);
        });
    }

    std::expected<Work, Error> open(file_ops::WriteOptions defaults) const {
        auto path = checked("path");
        if (!path) return std::unexpected(path.error());
        auto options = args_.object("options");
        if (!options) return std::unexpected(args_error(options.error()));
        const auto how = write_options(*options, defaults);
        return Work([path = std::move(*path), how, app = app_, scope = scope_]() -> Answer {
            auto stream = file_ops::open_stream(path, how, *scope);
            if (!stream) return std::unexpected(std::move(stream.error()));
            // The stream goes to a new OpenFile in the app's resource table, and the page is
            // answered with what add returns, its id.
            return app->resources().add(std::make_shared<OpenFile>(*stream));
        });
    }

    std::expected<std::shared_ptr<OpenFile>, Error> open_file() const {
        auto id = args_.resource_id("rid");
        if (!id) return std::unexpected(args_error(id.error()));
        auto file = app_->resources().get<OpenFile>(*id);
        // When the table gives no OpenFile for the id, the call fails with no_open_file, naming
        // the id.
        if (!file) return std::unexpected(make_error(ErrorKind::no_open_file, std::to_string(*id)));
        return file;
    }

    std::expected<Work, Error> next_line() const {
        auto file = open_file();
        if (!file) return std::unexpected(file.error());
        return Work([file = std::move(*file)]() -> Answer {
            auto line = file->next_line();
            if (!line) return std::unexpected(std::move(line.error()));
            // An absent line means end of file, and the page gets null.
            return *line ? Json(std::move(**line)) : Json(nullptr);
        });
    }

    std::expected<Work, Error> write() const {
        auto file = open_file();
        if (!file) return std::unexpected(file.error());
        auto data = data_of(args_);
        if (!data) return std::unexpected(data.error());
        return Work([file = std::move(*file), data = std::move(*data)]() -> Answer {
            auto wrote = file->write(data.data(), data.size());
            if (!wrote) return std::unexpected(std::move(wrote.error()));
            // The answer is the number of bytes written.
            return *wrote;
        });
    }

    PluginArgs args_;
    std::shared_ptr<const PathScope> scope_;
    std::shared_ptr<AppHandle> app_;
};

// Only these commands are this plugin's; the same names are dispatched in work_for.
constexpr std::string_view commands[] = {"mkdir",
                                         "read_dir",
                                         "read_file",
                                         "read_text_file",
                                         "read_text_file_lines",
                                         "read_text_file_lines_next",
                                         "exists",
                                         "write_file",
                                         "open",
                                         "write",
                                         "remove",
                                         "rename"};

}  // namespace

bool FsPlugin::handle(std::string_view command, Invoke& call) {
    // Returning false tells the caller the command is not this plugin's.
    if (std::ranges::find(commands, command) == std::end(commands)) return false;
    // The Request is a temporary; the Work it returns owns everything it needs.
    auto work = Request(command, call).work_for(command);
    if (!work) call.reply.reject(work.error());
    else answer_off_main(call, std::move(*work));
    return true;
}

std::unique_ptr<Plugin> make_fs() { return std::make_unique<FsPlugin>(); }

}  // namespace shell::plugins
