/*
 * Shows GTK's native folder chooser without blocking and returns the chosen path through a
 * FolderAnswer. show creates a dialog, ties a heap Pending holding the answer to its response
 * handler, and records the dialog in open_. on_response sends the result, forgets the dialog and
 * drops its reference. close_all tears down dialogs still open after the loop; disconnecting their
 * handler frees their Pending, so those answers are never sent.
 */
#include "shell/gtk/folder_chooser.hpp"

#include <gtk/gtk.h>

#include <string>

#include "core/settings_store.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace sweepwell::shell::gtk {

namespace {

// The remembered root while it is a folder, else the home folder: GTK's own start (the
// "Recent" list) offers nothing to choose a root from.
std::string start_folder() {
    // A config that fails to load or has no path falls back to home, as does a path that is
    // relative or no longer a directory.
    const Result<sweepwell::AppConfig> config = sweepwell::get_config();
    if (config && config->lastScanPath) {
        const std::string& path = *config->lastScanPath;
        if (g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return path;
    }
    return g_get_home_dir();
}

}  // namespace

// Freed by the destroy notify given in show, once the handler is disconnected or the dialog
// finalized.
struct FolderChooser::Pending {
    FolderChooser* owner;
    std::unique_ptr<FolderAnswer> answer;
};

void FolderChooser::show(std::unique_ptr<FolderAnswer> answer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
    // The answer lives as long as the dialog: finalizing it unanswered drops it unsent.
    g_signal_connect_data(dialog, "response", G_CALLBACK(&FolderChooser::on_response),
                          new Pending{this, std::move(answer)},
                          [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                          GConnectFlags{});
    open_.insert(dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void FolderChooser::on_response(GtkFileChooserNative* dialog, int response, void* data) {
    auto* pending = static_cast<Pending*>(data);
    // Accept with no local filename, as for a location outside the file system, is sent as no
    // choice, the same as cancel.
    if (response == GTK_RESPONSE_ACCEPT) {
        g_char_ptr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (filename) {
            pending->answer->send(std::string(filename.get()));
        } else {
            pending->answer->send(std::nullopt);
        }
    } else {
        pending->answer->send(std::nullopt);
    }
    pending->owner->open_.erase(dialog);
    // Drops the reference from gtk_file_chooser_native_new, so the dialog ends once nothing else
    // holds it.
    g_object_unref(dialog);
}

void FolderChooser::close_all() {
    std::set<GtkFileChooserNative*> open;
    // Swapping first leaves open_ empty before any dialog is destroyed.
    open.swap(open_);
    for (GtkFileChooserNative* dialog : open) {
        // Disconnecting keeps the destroy from reaching on_response and frees the Pending,
        // dropping its answer unsent.
        g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&FolderChooser::on_response),
                                             nullptr);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
    }
}

}  // namespace sweepwell::shell::gtk
