/*
 * Declares the window the GTK backend gives out for each label. It wraps a GtkWindow that holds
 * one web view and reports itself destroyed once GTK has destroyed the widget. After that, its
 * accessors return null and its actions do nothing.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/window.h"

namespace shell::gtk {

// A toplevel GTK window holding one web view.
class GtkShellWindow final : public Window {
public:
    GtkShellWindow(const WindowConfig& config, WebKitWebView* view, const std::optional<Icon>& icon);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    const std::string& label() const override { return label_; }
    void show() override;
    void hide() override;
    void set_focus() override;
    void minimize() override;
    bool is_visible() const override;
    // The window's GtkWidget* as void*, which is null after destruction.
    void* toolkit_window() const override { return window_; }
    void on_close_requested(CloseRequested handler) override;

    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }
    bool maximizable() const { return maximizable_; }
    bool minimizable() const { return minimizable_; }
    bool always_on_top() const { return always_on_top_; }
    bool destroyed() const { return window_ == nullptr; }

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    std::string label_;
    bool focusable_ = true;
    bool maximizable_ = true;
    bool minimizable_ = true;
    bool always_on_top_ = false;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Run in order of registration on each close request; never removed.
    std::vector<CloseRequested> close_handlers_;
};

}  // namespace shell::gtk
