/*
 * Shows file choosers and message boxes for the page with the toolkit's native chooser and message
 * dialog. handle parses the request on the calling thread, and on_main posts the showing to the
 * main thread, where the owner window is found by the calling webview's label. Each dialog is
 * shown without blocking, and its response handler answers the call and frees the heap state made
 * for it. Folders picked in choosers are recorded through a PickedFolders file in the app-data
 * folder, which initialize reads back into the file-system scope.
 */
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialog_request.h"
#include "shell/app.h"
#include "shell/base_folders.h"
#include "shell/path_scope.h"
#include "shell/plugins.h"

namespace shell::plugins {
namespace {

using dialog::Chooser;
using dialog::ChooserRequest;
using dialog::PickedFolders;

// One open chooser: answers its call once the user has chosen or cancelled, then goes away.
struct OpenChooser {
    // The parsed request, kept so the answer can be shaped by it when the user responds.
    ChooserRequest request;
    // The call's reply, answered from the response handler.
    Reply reply;
    // The chooser this state belongs to.
    GtkFileChooserNative* native = nullptr;
    // Null when initialize found no app-data folder; it is passed on to chooser_answer as it is.
    PickedFolders* picks = nullptr;
};

// Collects the local path of every chosen file. A file without a local path (g_file_get_path gives
// null) is skipped, so the list can be shorter than the selection.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    g_autoslist(GFile) files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item != nullptr; item = item->next) {
        g_autofree char* path = g_file_get_path(G_FILE(item->data));
        if (path != nullptr) paths.emplace_back(path);
    }
    return paths;
}

void on_chooser_response(GtkNativeDialog* native, gint response, gpointer data) {
    // The unique_ptr takes ownership here, so the state allocated in show_chooser is freed when
    // this handler returns.
    std::unique_ptr<OpenChooser> open(static_cast<OpenChooser*>(data));
    // The chooser's last reference, given back once it has answered.
    g_autoptr(GObject) chooser = G_OBJECT(native);
    std::vector<std::string> chosen;
    // Cancel, close or any other response leaves the list empty, and chooser_answer gets it empty.
    if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(native));
    open->reply.resolve(dialog::chooser_answer(open->request, chosen, open->picks));
}

void preselect(GtkFileChooser* chooser, const ChooserRequest& request) {
    // Without a default path, or with an empty one, the chooser starts in the toolkit's own
    // folder.
    if (!request.default_path || request.default_path->empty()) return;
    const std::string& path = *request.default_path;
    // A path naming an existing folder opens there. Any other path is split: "/home/u/notes.txt"
    // opens in "/home/u" and, when saving, suggests "notes.txt".
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    g_autofree gchar* folder = g_path_get_dirname(path.c_str());
    g_autofree gchar* name = g_path_get_basename(path.c_str());
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
    // The file name is suggested only when saving. If its folder does not exist, the folder is not
    // set, but the name is still suggested.
    if (request.chooser == Chooser::save_file) gtk_file_chooser_set_current_name(chooser, name);
}

void add_filters(GtkFileChooser* chooser, const ChooserRequest& request) {
    for (const auto& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions)
            gtk_file_filter_add_pattern(filter, (extension == "*" ? std::string("*") : "*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Where a dialog stands and what it is called: over the window whose page asked for it, named
// with the product, so the window manager keeps it on top of that window and the user knows whose
// it is. Its buttons are the toolkit's, in the user's language.
struct Presentation {
    // Null when the calling window is no longer found; the dialog then has no owner.
    GtkWindow* owner = nullptr;
    // With an empty product name, titles are left as they are.
    std::string product_name;

    // For example, own title "Export" and product "Viewer" give "Export – Viewer".
    std::string title(const std::string& own) const { return product_name.empty() ? own : own + " – " + product_name; }
};

// Gives the fixed default title for each chooser kind, used when the request sets none. open_file,
// and any kind the switch does not name, takes the title after the switch.
std::string default_title(Chooser chooser) {
    switch (chooser) {
        case Chooser::open_folder: return "Ordner auswählen";
        case Chooser::save_file: return "Speichern unter";
        case Chooser::open_file: break;
    }
    return "Datei öffnen";
}

void show_chooser(ChooserRequest request, Reply reply, const Presentation& presentation, PickedFolders* picks) {
    // Folder choosers select a folder, save choosers save, and every other kind opens a file.
    const auto action = request.chooser == Chooser::open_folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                        : request.chooser == Chooser::save_file ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = presentation.title(request.title.value_or(default_title(request.chooser)));
    // Null accept and cancel labels leave the button texts to the toolkit.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), presentation.owner, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    // Saving over an existing file asks the user first.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    preselect(chooser, request);
    add_filters(chooser, request);
    // The state reaches the response signal as raw data and is freed only in on_chooser_response.
    auto* open = new OpenChooser{std::move(request), std::move(reply), native, picks};
    g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void on_message_response(GtkDialog* box, gint response, gpointer data) {
    std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
    // Only the OK response resolves true; closing the box or any other response resolves false.
    reply->resolve(response == GTK_RESPONSE_OK);
    // The message box is destroyed once the call has been answered.
    gtk_widget_destroy(GTK_WIDGET(box));
}

void show_message(const dialog::MessageRequest& request, Reply reply, const Presentation& presentation) {
    const auto type = request.kind == dialog::MessageKind::error     ? GTK_MESSAGE_ERROR
                      : request.kind == dialog::MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
    // With a custom OK label, the standard buttons are left out and the labelled button is added
    // below with the OK response. The message goes through "%s", so a % in it is shown as text.
    GtkWidget* box = gtk_message_dialog_new(
        presentation.owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        request.ok_label ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", request.message.c_str());
    if (request.ok_label) gtk_dialog_add_button(GTK_DIALOG(box), request.ok_label->c_str(), GTK_RESPONSE_OK);
    // A request without a title gets a fixed default, followed by the product name as for
    // choosers.
    gtk_window_set_title(GTK_WINDOW(box), presentation.title(request.title.value_or("Hinweis")).c_str());
    // The Reply is moved to the heap for the callback and freed in on_message_response.
    g_signal_connect(box, "response", G_CALLBACK(on_message_response), new Reply(std::move(reply)));
    gtk_widget_show(box);
}

// Answers open, save and message; any other command is left to other plugins.
class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }

    // The folders picked in earlier runs are back in the scope before the page loads.
    void initialize(AppHandle& app) override {
        // When the executable path is unknown, an empty path is used for the folder owner.
        const FolderOwner owner{app.context().config.identifier,
                                app.executable_path().value_or(std::filesystem::path())};
        const auto data = base_folder_path(BaseFolder::app_data, owner);
        // Without an app-data folder nothing is restored, picks_ stays empty, and choosers get a
        // null PickedFolders.
        if (!data) return;
        picks_.emplace(*data / PickedFolders::file_name);
        picks_->restore_into(added_fs_folders());
    }

    bool handle(std::string_view command, Invoke& call) override {
        // Both commands go through chooser_request, which receives the command name along with the
        // payload.
        if (command == "open" || command == "save") {
            auto request = dialog::chooser_request(command, call.payload);
            if (!request) {
                // A malformed payload is rejected at once, before anything is sent to the main
                // thread.
                call.reply.reject(request.error());
            } else {
                // The pointer into picks_ stays valid while the plugin lives, since picks_ is set
                // only in initialize.
                PickedFolders* picks = picks_ ? &*picks_ : nullptr;
                on_main(call,
                        [request = std::move(*request), picks](Reply reply, const Presentation& presentation) mutable {
                            show_chooser(std::move(request), std::move(reply), presentation, picks);
                        });
            }
            return true;
        }
        if (command == "message") {
            auto request = dialog::message_request(call.payload);
            if (!request) call.reply.reject(request.error());
            else
                on_main(call, [request = std::move(*request)](Reply reply, const Presentation& presentation) {
                    show_message(request, std::move(reply), presentation);
                });
            return true;
        }
        return false;
    }

private:
    // Runs the dialog on the main thread, where window lookup and toolkit calls are made. The
    // lambda carries the webview's label rather than the window, so if that window has closed in
    // the meantime, the dialog just has no owner.
    template <class F>
    static void on_main(Invoke& call, F show) {
        AppHandle& app = call.webview.app();
        app.run_on_main_thread(
            [&app, label = call.webview.window_label(), show = std::move(show), reply = call.reply]() mutable {
                // The owner starts as null and is filled in below only when the labelled window
                // exists.
                Presentation presentation{nullptr, app.context().config.product_name};
                if (Window* window = app.window(label); window != nullptr)
                    presentation.owner = GTK_WINDOW(window->toolkit_window());
                show(reply, presentation);
            });
    }

    // Empty until initialize finds the app-data folder.
    std::optional<PickedFolders> picks_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell::plugins
