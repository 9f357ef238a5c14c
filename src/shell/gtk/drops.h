// Drops on the window never navigate it. WebKit loads what is dropped where the page does not
// take the drop itself (a file as its file: address, a link as that address), in the window.
// The shell watches for drops on the view without taking them, so that the page still gets
// every drop, and refuses the one load that follows a drop.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>

namespace zelvara::shell::gtk {

class DropGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DropGuard(WebKitWebView* view) noexcept;
  ~DropGuard();
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;

  // Whether the navigation is the load of something just dropped, which the window refuses.
  // WebKit gives that load no mark of its own: it is a navigation of the kind "other" without
  // a user gesture and without a referrer, as no page's own navigation is, since a page's
  // script sends its address as the referrer (one with a no-referrer policy aside). So such a
  // navigation is taken for the drop's only within a few seconds after a drop on the view,
  // and only the first one.
  bool refuses(WebKitNavigationAction* action) noexcept;

 private:
  static gboolean on_accept(GtkDropTargetAsync* target, GdkDrop* drop, gpointer self) noexcept;
  static gboolean on_drop(GtkDropTargetAsync* target, GdkDrop* drop, double x, double y,
                          gpointer self) noexcept;

  GtkDropTargetAsync* observer_;  // a reference of ours: the view may go first
  bool armed_ = false;
  Clock::time_point dropped_at_{};
};

}  // namespace zelvara::shell::gtk
