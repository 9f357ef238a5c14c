// The browser keys and mouse buttons of the window: reload (F5, Ctrl+R), reload bypassing the
// cache (Shift+F5, Ctrl+Shift+R), history (Alt+Left/Right, the mouse's back and forward
// buttons), stop (Escape while a page loads), find (Ctrl+F, F3, Ctrl+G) and print (Ctrl+P).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace zelvara::shell::gtk {

struct BrowserKeyActions {
  std::function<void()> find;
  std::function<void(bool backwards)> find_again;
  std::function<void()> print;
};

// As in a browser, the page has every key and side button first: the window acts only on those
// the page did not cancel (preventDefault), so a page that handles one itself (an editor's own
// Ctrl+F, a terminal's Alt+Left) keeps it.
void install_browser_keys(GtkWindow* window, WebKitWebView* view, BrowserKeyActions actions);

}  // namespace zelvara::shell::gtk
