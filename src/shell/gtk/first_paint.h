// Keeps the window's first document on screen before anything replaces it.
//
// The view is shown late (once its first document has loaded), and once a main-frame
// navigation has started the engine paints nothing new until the next document is drawn. Were
// the start-up page's forward to start before the page's first frame, the window would stay
// empty until the service's page arrives, however long that takes. So navigations that start
// between the first document's commit and its first frame are held until that frame has been
// drawn.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <vector>

namespace zelvara::shell::gtk {

class FirstPaintGate {
 public:
  explicit FirstPaintGate(WebKitWebView* view);
  // Held navigations end with the window.
  ~FirstPaintGate();
  FirstPaintGate(const FirstPaintGate&) = delete;
  FirstPaintGate& operator=(const FirstPaintGate&) = delete;

  // The first document has committed: from now on navigations wait for its first frame (asked
  // for at once if the view is already shown).
  void first_document_committed() noexcept;
  // The view has been shown: asks the page for a frame and opens once it has been drawn.
  void view_shown() noexcept;
  // Whether a navigation starting now must wait for the first frame.
  bool closed() const noexcept { return state_ == State::armed || state_ == State::waiting; }
  // Keeps the decision and lets the navigation go ahead once the first frame has been drawn.
  void hold(WebKitPolicyDecision* decision) noexcept;

 private:
  enum class State { before_first_document, armed, waiting, open };

  static void on_frame_drawn(GObject* view, GAsyncResult* result, gpointer self) noexcept;
  static gboolean on_time_limit(gpointer self) noexcept;
  void open() noexcept;

  WebKitWebView* view_;  // a reference of our own
  State state_ = State::before_first_document;
  GCancellable* cancellable_;
  guint time_limit_source_ = 0;
  std::vector<WebKitPolicyDecision*> held_;  // references of our own
};

}  // namespace zelvara::shell::gtk
