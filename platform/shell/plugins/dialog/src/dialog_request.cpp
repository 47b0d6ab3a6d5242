/*
 * Turns the payloads of the dialog commands into typed requests, and turns what the user chose
 * back into the JSON answer for the page. chooser_request reads everything from the "options"
 * object and treats a value of the wrong type as not given. message_request reads top-level
 * fields, and any error the args report rejects the whole request. chooser_answer runs after the
 * dialog closes; for a folder chooser it adds every chosen folder to the file-system scope before
 * it answers.
 */
#include "dialog_request.h"

#include "shell/path_scope.h"
#include "shell/plugin_args.h"

namespace shell::plugins::dialog {
namespace {

// Gives nullopt both when the key is absent and when its value is not a string, so a wrong type
// counts as "not given" rather than as an error.
std::optional<std::string> text_of(const Json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Tolerant: a missing or non-array "filters" gives no filters, a non-object entry is skipped, a
// missing name becomes "", and non-string extensions are dropped;
// {"name":"Images","extensions":["png",3]} gives Images with ["png"].
std::vector<FileFilter> filters_of(const Json& options) {
    std::vector<FileFilter> filters;
    auto list = options.find("filters");
    if (list == options.end() || !list->is_array()) return filters;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        FileFilter filter{text_of(entry, "name").value_or(""), {}};
        if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array())
            for (const Json& extension : *extensions)
                if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace

std::expected<ChooserRequest, Error> chooser_request(std::string_view command, const InvokePayload& payload) {
    const PluginArgs args(command, payload);
    auto options = args.object("options");
    if (!options) return std::unexpected(args_error(std::move(options.error())));
    ChooserRequest request;
    const bool folder = PluginArgs::flag(*options, "directory").value_or(false);
    // "save" always gives the save chooser, even with "directory" set; any other command opens, as
    // a folder when "directory" is true and as a file otherwise.
    request.chooser = command == "save" ? Chooser::save_file : folder ? Chooser::open_folder : Chooser::open_file;
    request.title = text_of(*options, "title");
    request.default_path = text_of(*options, "defaultPath");
    // A save dialog never asks for several paths, whatever "multiple" says.
    request.multiple = command != "save" && PluginArgs::flag(*options, "multiple").value_or(false);
    request.filters = filters_of(*options);
    return request;
}

std::expected<MessageRequest, Error> message_request(const InvokePayload& payload) {
    const PluginArgs args("message", payload);
    auto message = args.text("message");
    if (!message) return std::unexpected(args_error(std::move(message.error())));
    // Aggregate order is message, title, kind, ok_label; the kind starts as info so an absent or
    // unknown "kind" keeps it.
    MessageRequest request{std::move(*message), {}, MessageKind::info, {}};
    auto title = args.optional_text("title");
    if (!title) return std::unexpected(args_error(std::move(title.error())));
    request.title = std::move(*title);
    auto kind = args.optional_text("kind");
    if (!kind) return std::unexpected(args_error(std::move(kind.error())));
    // Only the exact texts "warning" and "error" change the kind; an absent kind compares unequal
    // to both.
    if (*kind == "warning") request.kind = MessageKind::warning;
    else if (*kind == "error") request.kind = MessageKind::error;
    auto ok = args.optional_text("okButtonLabel");
    if (!ok) return std::unexpected(args_error(std::move(ok.error())));
    request.ok_label = std::move(*ok);
    return request;
}

// An empty list means the user cancelled, so null is answered and nothing joins the scope.
Json chooser_answer(const ChooserRequest& request, const std::vector<std::string>& chosen, PickedFolders* picks) {
    if (chosen.empty()) return nullptr;
    if (request.chooser == Chooser::open_folder)
        for (const auto& folder : chosen) {
            // With picks the folder is also written to the kept list; without it, only the scope
            // for this run learns it.
            if (picks != nullptr) picks->remember(folder, added_fs_folders());
            else added_fs_folders().add(folder);
        }
    // Not multiple: only the first path is answered, even if the list held more.
    if (!request.multiple) return chosen.front();
    Json list = Json::array();
    for (const auto& path : chosen) list.push_back(path);
    return list;
}

}  // namespace shell::plugins::dialog
