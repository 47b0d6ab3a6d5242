/*
 * Answers the page's "path" commands. Each branch of handle reads its arguments through PluginArgs
 * and calls a helper that returns either the JSON answer or an error text. handle turns that one
 * Answer into exactly one resolve or reject. Most answers are worked out lexically without
 * touching the file system; resolve_directory asks for the desktop's base folders and resolve
 * reads the working folder.
 */
#include "detail/path_module.h"

#include <expected>
#include <filesystem>
#include <string>

#include "shell/app.h"
#include "shell/base_folders.h"
#include "shell/plugin_args.h"

namespace shell::detail {
namespace {

namespace fs = std::filesystem;
using Answer = std::expected<Json, std::string>;

// Lexically normal, without a trailing separator (but "/" stays "/"); an empty path is ".".
std::string normal_text(const fs::path& path) {
    if (path.empty()) return ".";
    fs::path normal = path.lexically_normal();
    // Drops a trailing separator: "a/b/" keeps an empty filename after normalising, and its
    // parent_path is "a/b". The root "/" is kept as it is.
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal.empty() ? "." : normal.string();
}

Answer resolve_directory(const PluginArgs& args, const AppHandle& app) {
    auto number = args.integer("directory");
    if (!number) return std::unexpected(number.error());
    auto folder = base_folder_from_number(*number);
    // A number that maps to no known base folder is reported as an invalid "directory" argument.
    if (!folder) return std::unexpected(args.invalid("directory", "unknown base folder " + std::to_string(*number)));
    auto found =
        base_folder_path(*folder, {app.context().config.identifier, app.executable_path().value_or(fs::path())});
    if (!found) return std::unexpected("this desktop has no such folder");
    auto below = args.optional_text("path");
    if (!below) return std::unexpected(below.error());
    // An empty or absent "path" answers the folder itself. Otherwise it is joined with operator/,
    // so an absolute "path" replaces the folder entirely.
    if (*below && !(*below)->empty()) return (*found / **below).string();
    return found->string();
}

Answer joined(const PluginArgs& args, bool from_working_folder) {
    auto parts = args.texts("paths");
    if (!parts) return std::unexpected(parts.error());
    fs::path path;
    if (from_working_folder) {
        std::error_code error;
        // resolve starts from the process's working folder, so relative parts land below it. An
        // absolute part in the list restarts the path from there, just as it does for join.
        path = fs::current_path(error);
        if (error) return std::unexpected(error.message());
    }
    for (const auto& part : *parts) path /= part;
    return normal_text(path);
}

Answer with_path(const PluginArgs& args, auto operation) {
    auto text = args.text("path");
    if (!text) return std::unexpected(text.error());
    return operation(fs::path(*text));
}

Answer dirname(const fs::path& path) {
    const fs::path normal = fs::path(normal_text(path));
    // "/" has no relative part and "a" has no parent, so both are refused; "/a/b" gives "/a".
    if (!normal.has_relative_path() || !normal.has_parent_path())
        return std::unexpected("the path has no parent folder");
    return normal.parent_path().string();
}

Answer extname(const fs::path& path) {
    const fs::path name = fs::path(normal_text(path)).filename();
    const std::string extension = name.extension().string();
    // The extension includes its dot, so a size under 2 means there is none or only a bare
    // trailing dot. "x" and "x." are refused, and "x.tar.gz" answers "gz".
    if (extension.size() < 2) return std::unexpected("the path has no extension");
    return extension.substr(1);
}

Answer basename(const fs::path& path, const std::optional<std::string>& ext) {
    const fs::path normal = fs::path(normal_text(path));
    if (!normal.has_relative_path()) return std::unexpected("the path has no file name");
    std::string name = normal.filename().string();
    if (ext && !ext->empty()) {
        const std::string suffix = ext->starts_with('.') ? *ext : "." + *ext;
        // The suffix is cut only when something remains before it, so ".txt" with ext "txt" stays
        // ".txt". The ext may be given with or without its leading dot.
        if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    }
    return name;
}

}  // namespace

bool PathModule::handle(std::string_view command, Invoke& call) {
    const PluginArgs args(command, call.payload);
    Answer answer;
    if (command == "resolve_directory") answer = resolve_directory(args, call.webview.app());
    else if (command == "resolve") answer = joined(args, true);
    else if (command == "join") answer = joined(args, false);
    else if (command == "normalize")
        answer = with_path(args, [](const fs::path& p) -> Answer { return normal_text(p); });
    else if (command == "dirname") answer = with_path(args, dirname);
    else if (command == "extname") answer = with_path(args, extname);
    else if (command == "basename") {
        auto ext = args.optional_text("ext");
        // A malformed "ext" is rejected before "path" is read.
        answer = ext ? with_path(args, [&](const fs::path& p) { return basename(p, *ext); })
                     : Answer(std::unexpected(ext.error()));
    } else if (command == "is_absolute")
        answer = with_path(args, [](const fs::path& p) -> Answer { return p.is_absolute(); });
    else return false;
    // Unknown commands have already returned false by here, so their reply stays untouched.
    if (answer) call.reply.resolve(std::move(*answer));
    else call.reply.reject(std::move(answer.error()));
    return true;
}

}  // namespace shell::detail
