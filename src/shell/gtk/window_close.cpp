#include "shell/gtk/window_close.h"

#include <algorithm>
#include <vector>

namespace zelvara::shell::gtk {
namespace {

std::vector<GtkWindow*>& windows() {
  static std::vector<GtkWindow*> list;
  return list;
}

// Closes the window's modal dialogs; answers whether there were any. A dialog may run a main
// loop of its own (WebKit's print dialog for a page's print() does, inside a call of the
// page's), which has to end before the window and its web view go.
bool close_dialogs_of(GtkWindow* window) noexcept {
  GList* toplevels = gtk_window_list_toplevels();
  std::vector<GtkWindow*> dialogs;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* toplevel = GTK_WINDOW(item->data);
    if (toplevel != window && gtk_window_get_transient_for(toplevel) == window &&
        gtk_window_get_modal(toplevel) && gtk_widget_get_visible(GTK_WIDGET(toplevel))) {
      dialogs.push_back(GTK_WINDOW(g_object_ref(toplevel)));
    }
  }
  g_list_free(toplevels);
  for (GtkWindow* dialog : dialogs) {
    gtk_window_close(dialog);
    g_object_unref(dialog);
  }
  return !dialogs.empty();
}

gboolean close_later(gpointer data) noexcept {
  auto* window = static_cast<GtkWindow*>(data);
  auto& list = windows();
  // The window may have gone in the meantime.
  if (std::find(list.begin(), list.end(), window) == list.end()) return G_SOURCE_REMOVE;
  // The window goes on a later turn, once the dialogs' own loops have returned.
  if (close_dialogs_of(window)) {
    g_idle_add(close_later, window);
  } else {
    gtk_window_close(window);
  }
  return G_SOURCE_REMOVE;
}

bool has_modal_dialog() noexcept {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* item = toplevels; item != nullptr && !found; item = item->next) {
    auto* toplevel = GTK_WINDOW(item->data);
    found = gtk_window_get_modal(toplevel) && gtk_widget_get_visible(GTK_WIDGET(toplevel));
  }
  g_list_free(toplevels);
  return found;
}

// Runs for every surface event before GTK's own handling, which drops a close request while
// a modal window holds the input. The window is closed from the main loop instead.
gboolean on_surface_event(GSignalInvocationHint*, guint count, const GValue* values,
                          gpointer) noexcept {
  if (count < 2) return TRUE;
  auto* event = static_cast<GdkEvent*>(g_value_peek_pointer(&values[1]));
  if (event == nullptr || gdk_event_get_event_type(event) != GDK_DELETE) return TRUE;
  auto* surface = GDK_SURFACE(g_value_get_object(&values[0]));
  for (GtkWindow* window : windows()) {
    if (gtk_native_get_surface(GTK_NATIVE(window)) != surface) continue;
    if (has_modal_dialog()) g_idle_add(close_later, window);
  }
  return TRUE;  // keep the hook
}

}  // namespace

void pass_close_requests(GtkWindow* window) noexcept {
  static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("event", GDK_TYPE_SURFACE),
                                                        0, on_surface_event, nullptr, nullptr);
  static_cast<void>(hook);
  windows().push_back(window);
}

void forget_close_request_passage(GtkWindow* window) noexcept {
  auto& list = windows();
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
}

}  // namespace zelvara::shell::gtk
