#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "picked_folders.h"
#include "shell/invoke.h"

namespace shell::plugins::dialog {

enum class Chooser { open_file, open_folder, save_file };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// What the page asked of a file or folder chooser.
struct ChooserRequest {
    Chooser chooser = Chooser::open_file;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    bool multiple = false;
    std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };

struct MessageRequest {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::info;
    std::optional<std::string> ok_label;
};

// "open" and "save" take {"options": {...}}; "message" takes the message and its options.
std::expected<ChooserRequest, Error> chooser_request(std::string_view command, const InvokePayload& payload);
std::expected<MessageRequest, Error> message_request(const InvokePayload& payload);

// The page's answer for what the user chose: null after a cancel, the path, or the list of paths
// when several were asked for. A chosen folder joins the file-system scope and is kept in `picks`
// (without `picks`, for this run only).
Json chooser_answer(const ChooserRequest& request, const std::vector<std::string>& chosen,
                    PickedFolders* picks = nullptr);

}  // namespace shell::plugins::dialog
