/*
 * Replaces the web view's own script dialog with a GTK message dialog. on_script_dialog builds the
 * box and a heap OpenDialog that holds a reference to WebKit's request. on_response, fired by the
 * box, writes the answer into the request, closes it and frees both. The product name lives on the
 * heap for as long as the signal connection, whose destroy notify deletes it.
 */
#include "script_dialogs.h"

#include <gtk/gtk.h>

#include <string>

#include "glib_holder.h"

namespace shell::gtk {
namespace {

// Lives from the dialog's creation until its response; the held reference keeps the request valid
// while the box is open.
struct OpenDialog {
    Held<WebKitScriptDialog, webkit_script_dialog_unref> request;
    GtkWidget* entry;  // prompts only
};

const char* title_of(WebKitScriptDialogType type) {
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: return "Bestätigen";
        case WEBKIT_SCRIPT_DIALOG_PROMPT: return "Eingabe";
        default: return "Hinweis";
    }
}

// Any response other than OK, including closing the window, counts as a refusal: a confirm gets
// false and a prompt is left without text.
void on_response(GtkDialog* box, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    const bool accepted = response == GTK_RESPONSE_OK;
    WebKitScriptDialog* request = open->request.get();
    switch (webkit_script_dialog_get_dialog_type(request)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(request, accepted); break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Left unset, the page's prompt answers null, as a cancel must.
            if (accepted) webkit_script_dialog_prompt_set_text(request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
            break;
        default: break;
    }
    // The request is closed before its holder is deleted, since deleting open drops the reference
    // that keeps request alive.
    webkit_script_dialog_close(request);
    delete open;
    gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer product_name) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    // A driven view's dialogs belong to the driver, which answers them through the web view's own.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM || webkit_web_view_is_controlled_by_automation(view))
        return FALSE;

    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* owner = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    GtkWidget* box =
        gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                               webkit_script_dialog_get_message(request));
    // For a prompt in product "Foo" the title is the prompt's word, a dash and "Foo".
    const std::string title = std::string(title_of(type)) + " – " + *static_cast<const std::string*>(product_name);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    // Enter answers OK; in a prompt the entry activates this default as well.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

    auto* open = new OpenDialog{Held<WebKitScriptDialog, webkit_script_dialog_unref>(webkit_script_dialog_ref(request)),
                                nullptr};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        open->entry = gtk_entry_new();
        const gchar* offered = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(open->entry), offered != nullptr ? offered : "");
        gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), open->entry);
    }
    g_signal_connect(box, "response", G_CALLBACK(on_response), open);
    gtk_widget_show_all(box);
    return TRUE;
}

}  // namespace

void present_script_dialogs(WebKitWebView* view, const std::string& product_name) {
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(on_script_dialog), new std::string(product_name),
        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
}

}  // namespace shell::gtk
