#include "shell/gtk/keys.h"

#include <memory>
#include <utility>

namespace zelvara::shell::gtk {
namespace {

enum class Command {
  reload,
  reload_bypass_cache,
  back,
  forward,
  stop,
  find,
  find_next,
  find_previous,
  print
};

struct Keys {
  WebKitWebView* view;
  BrowserKeyActions actions;
};

struct Binding {
  Keys* keys;
  Command command;
};

void run_action(const std::function<void()>& action) noexcept {
  try {
    if (action) action();
  } catch (...) {
  }
}

bool run(Keys& keys, Command command) noexcept {
  WebKitWebView* view = keys.view;
  switch (command) {
    case Command::reload:
      webkit_web_view_reload(view);
      return true;
    case Command::reload_bypass_cache:
      webkit_web_view_reload_bypass_cache(view);
      return true;
    case Command::back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      return true;
    case Command::forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      return true;
    case Command::stop:
      // Escape belongs to the page unless there is a load to stop.
      if (!webkit_web_view_is_loading(view)) return false;
      webkit_web_view_stop_loading(view);
      return true;
    case Command::find:
      run_action(keys.actions.find);
      return true;
    case Command::find_next:
    case Command::find_previous:
      try {
        if (keys.actions.find_again) keys.actions.find_again(command == Command::find_previous);
      } catch (...) {
      }
      return true;
    case Command::print:
      run_action(keys.actions.print);
      return true;
  }
  return false;
}

gboolean on_shortcut(GtkWidget*, GVariant*, gpointer data) noexcept {
  auto* binding = static_cast<Binding*>(data);
  return run(*binding->keys, binding->command) ? TRUE : FALSE;
}

void delete_binding(gpointer data) noexcept { delete static_cast<Binding*>(data); }
void delete_keys(gpointer data) noexcept { delete static_cast<Keys*>(data); }

// Mouse buttons 8 and 9 are the back and forward side buttons.
void on_button(GtkGestureClick* gesture, int, double, double, gpointer data) noexcept {
  auto* keys = static_cast<Keys*>(data);
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button != 8 && button != 9) return;
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  run(*keys, button == 8 ? Command::back : Command::forward);
}

}  // namespace

void install_browser_keys(GtkWindow* window, WebKitWebView* view, BrowserKeyActions actions) {
  auto owned = std::make_unique<Keys>(Keys{view, std::move(actions)});
  Keys* keys = owned.get();

  struct Key {
    guint keyval;
    GdkModifierType modifiers;
    Command command;
    // WebKit takes Alt+arrow for scrolling and never hands it on, so the history keys are taken
    // before the page sees them; the others come after the page, which may keep them.
    bool before_page = false;
  };
  constexpr auto none = static_cast<GdkModifierType>(0);
  constexpr auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const Key table[] = {
      {GDK_KEY_F5, none, Command::reload},
      {GDK_KEY_r, GDK_CONTROL_MASK, Command::reload},
      {GDK_KEY_Reload, none, Command::reload},
      {GDK_KEY_F5, GDK_SHIFT_MASK, Command::reload_bypass_cache},
      {GDK_KEY_r, ctrl_shift, Command::reload_bypass_cache},
      {GDK_KEY_Left, GDK_ALT_MASK, Command::back, true},
      {GDK_KEY_Back, none, Command::back, true},
      {GDK_KEY_Right, GDK_ALT_MASK, Command::forward, true},
      {GDK_KEY_Forward, none, Command::forward, true},
      {GDK_KEY_Escape, none, Command::stop},
      {GDK_KEY_Stop, none, Command::stop},
      {GDK_KEY_f, GDK_CONTROL_MASK, Command::find},
      {GDK_KEY_F3, none, Command::find_next},
      {GDK_KEY_g, GDK_CONTROL_MASK, Command::find_next},
      {GDK_KEY_F3, GDK_SHIFT_MASK, Command::find_previous},
      {GDK_KEY_g, ctrl_shift, Command::find_previous},
      {GDK_KEY_p, GDK_CONTROL_MASK, Command::print},
  };
  GtkEventController* after_page = gtk_shortcut_controller_new();
  GtkEventController* before_page = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(before_page, GTK_PHASE_CAPTURE);
  for (const Key& key : table) {
    auto* binding = new Binding{keys, key.command};
    GtkShortcut* shortcut =
        gtk_shortcut_new(gtk_keyval_trigger_new(key.keyval, key.modifiers),
                         gtk_callback_action_new(on_shortcut, binding, delete_binding));
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(key.before_page ? before_page : after_page), shortcut);
  }
  gtk_widget_add_controller(GTK_WIDGET(window), after_page);
  gtk_widget_add_controller(GTK_WIDGET(window), before_page);

  // The side buttons never reach the page: the capture phase takes them first.
  GtkGesture* buttons = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
  g_signal_connect(buttons, "pressed", G_CALLBACK(on_button), keys);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(buttons));

  // The callbacks' shared state lives as long as the shortcut controller.
  g_object_set_data_full(G_OBJECT(after_page), "zelvara-keys", owned.release(), delete_keys);
}

}  // namespace zelvara::shell::gtk
