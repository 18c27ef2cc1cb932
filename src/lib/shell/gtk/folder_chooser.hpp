#pragma once
// The native folder chooser: GtkFileChooserNative (the portal's dialog when a portal runs,
// GTK's own otherwise), shown without blocking the main thread.

#include <memory>
#include <set>

#include "core/host.hpp"

typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace sweepwell::shell::gtk {

class FolderChooser {
public:
    FolderChooser() = default;
    FolderChooser(const FolderChooser&) = delete;
    FolderChooser& operator=(const FolderChooser&) = delete;
    ~FolderChooser() { close_all(); }

    // Main thread. Shows one chooser (one folder, new folders allowed, no title, no parent,
    // starting in the remembered root or else the home folder) and returns; the answer is
    // sent when the user closes it.
    void show(std::unique_ptr<FolderAnswer> answer);

    // Main thread, after the event loop has ended: closes the open choosers and drops
    // their answers unsent.
    void close_all();

private:
    struct Pending;
    static void on_response(GtkFileChooserNative* dialog, int response, void* data);

    std::set<GtkFileChooserNative*> open_;
};

}  // namespace sweepwell::shell::gtk
