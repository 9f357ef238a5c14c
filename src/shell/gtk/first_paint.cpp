#include "shell/gtk/first_paint.h"

namespace zelvara::shell::gtk {
namespace {

// A rendering update has run once the animation frame callback has, and the task queued from
// it runs after that update has been painted and sent on; its answer reaches this process
// after the painted frame does.
constexpr const char* frame_drawn_probe =
    "await new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve)));";

// A window that is hidden or minimised draws no frames, and the engine runs no animation
// frames for it: there is nothing to wait for.
bool view_can_draw(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (!gtk_widget_get_mapped(widget)) return false;
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native != nullptr ? gtk_native_get_surface(native) : nullptr;
  if (surface == nullptr || !gdk_surface_get_mapped(surface)) return false;
  return !GDK_IS_TOPLEVEL(surface) ||
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
}

}  // namespace

FirstPaintGate::FirstPaintGate(WebKitWebView* view)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), cancellable_(g_cancellable_new()) {}

FirstPaintGate::~FirstPaintGate() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (time_limit_source_ != 0) g_source_remove(time_limit_source_);
  for (WebKitPolicyDecision* decision : held_) {
    webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  g_object_unref(view_);
}

void FirstPaintGate::first_document_committed() noexcept {
  if (state_ != State::before_first_document) return;
  state_ = State::armed;
  if (gtk_widget_get_visible(GTK_WIDGET(view_))) view_shown();
}

void FirstPaintGate::view_shown() noexcept {
  if (state_ != State::armed) return;
  if (!view_can_draw(view_)) {
    open();
    return;
  }
  state_ = State::waiting;
  webkit_web_view_call_async_javascript_function(view_, frame_drawn_probe, -1, nullptr, nullptr,
                                                 nullptr, cancellable_, on_frame_drawn, this);
  // Should the page never draw (its process hangs), the navigation goes ahead regardless.
  time_limit_source_ = g_timeout_add_seconds(2, on_time_limit, this);
}

void FirstPaintGate::hold(WebKitPolicyDecision* decision) noexcept {
  try {
    held_.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
  } catch (...) {
    webkit_policy_decision_use(decision);
    g_object_unref(decision);
  }
}

void FirstPaintGate::on_frame_drawn(GObject* view, GAsyncResult* result, gpointer self) noexcept {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error)) {
    g_object_unref(value);
  }
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  // Only a gate that is being destroyed cancels its probe.
  if (cancelled) return;
  // Drawn, or the document is gone (replaced, or its process ended): nothing is left to wait for.
  static_cast<FirstPaintGate*>(self)->open();
}

gboolean FirstPaintGate::on_time_limit(gpointer self) noexcept {
  auto* gate = static_cast<FirstPaintGate*>(self);
  gate->time_limit_source_ = 0;
  gate->open();
  return G_SOURCE_REMOVE;
}

void FirstPaintGate::open() noexcept {
  state_ = State::open;
  if (time_limit_source_ != 0) {
    g_source_remove(time_limit_source_);
    time_limit_source_ = 0;
  }
  std::vector<WebKitPolicyDecision*> held;
  held.swap(held_);
  for (WebKitPolicyDecision* decision : held) {
    webkit_policy_decision_use(decision);
    g_object_unref(decision);
  }
}

}  // namespace zelvara::shell::gtk
