#include "shell/gtk/keys.h"

#include <memory>
#include <string_view>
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

// The history keys and the side buttons wait for the page's verdict (see install_browser_keys):
// the window's own input handler notes the press, and the page's verdict on the same input
// carries it out unless the page cancelled it.
enum class Pending { none, back, forward };

struct Keys {
  WebKitWebView* view;
  BrowserKeyActions actions;
  WebKitUserContentManager* content = nullptr;  // a reference of our own
  Pending key = Pending::none;
  Pending button = Pending::none;
  bool button_down_cancelled = false;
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

void delete_keys(gpointer data) noexcept {
  auto* keys = static_cast<Keys*>(data);
  if (keys->content != nullptr) {
    g_signal_handlers_disconnect_by_data(keys->content, keys);
    g_object_unref(keys->content);
  }
  delete keys;
}

constexpr const char* world_name = "zelvara-shell";
constexpr const char* verdict_channel = "zelvaraInputVerdict";

// Runs in an isolated world, in every frame: the page's scripts can neither see it nor post
// to its channel. Once a trusted Alt+Left/Right or side-button event has been through all of
// the page's listeners, it says whether the page cancelled it ("!" at the end). WebKitGTK
// hands the page the side buttons as mouse events without a button (`which` 0).
constexpr const char* verdict_reporter = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zelvaraInputVerdict;
  if (!channel) return;
  const later = (e, what) =>
      setTimeout(() => channel.postMessage(what + (e.defaultPrevented ? '!' : '')), 0);
  addEventListener('keydown', (e) => {
    if (e.isTrusted && e.altKey && !e.ctrlKey && !e.metaKey &&
        (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) later(e, e.key);
  }, {capture: true, passive: true});
  for (const type of ['mousedown', 'mouseup']) {
    addEventListener(type, (e) => {
      if (e.isTrusted && (e.which === 0 || e.button > 2)) later(e, type);
    }, {capture: true, passive: true});
  }
})();)js";

Command command_of(Pending pending) {
  return pending == Pending::back ? Command::back : Command::forward;
}

// The verdict alone does nothing: it only carries out a press the window itself saw, so a page
// cannot step through the history by any event it makes up.
void on_verdict(WebKitUserContentManager*, JSCValue* value, gpointer data) noexcept {
  auto* keys = static_cast<Keys*>(data);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const std::string_view message = text != nullptr ? text : "";
  const bool cancelled = message.ends_with('!');
  const std::string_view what = cancelled ? message.substr(0, message.size() - 1) : message;
  Pending run_now = Pending::none;
  if (what == "ArrowLeft" || what == "ArrowRight") {
    const Pending key = what == "ArrowLeft" ? Pending::back : Pending::forward;
    if (keys->key == key && !cancelled) run_now = key;
    keys->key = Pending::none;
  } else if (what == "mousedown") {
    if (keys->button != Pending::none) keys->button_down_cancelled = cancelled;
  } else if (what == "mouseup") {
    if (keys->button != Pending::none && !keys->button_down_cancelled && !cancelled) {
      run_now = keys->button;
    }
    keys->button = Pending::none;
  }
  g_free(text);
  if (run_now != Pending::none) run(*keys, command_of(run_now));
}

bool view_has_focus(Keys& keys) noexcept {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(keys.view));
  GtkWidget* focus = root != nullptr ? gtk_root_get_focus(root) : nullptr;
  return focus != nullptr &&
         (focus == GTK_WIDGET(keys.view) || gtk_widget_is_ancestor(focus, GTK_WIDGET(keys.view)));
}

// Alt+Left/Right: WebKit never hands an arrow key on to the window, handled or not, so the
// window notes the press on its way to the page and waits for the page's verdict. Outside the
// page (in the find bar) the keys act at once.
gboolean on_history_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                        gpointer data) noexcept {
  auto* keys = static_cast<Keys*>(data);
  constexpr auto modifiers =
      static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK |
                                   GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK);
  if ((state & modifiers) != GDK_ALT_MASK) return FALSE;
  if (keyval != GDK_KEY_Left && keyval != GDK_KEY_Right && keyval != GDK_KEY_KP_Left &&
      keyval != GDK_KEY_KP_Right) {
    return FALSE;
  }
  const bool back = keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left;
  if (!view_has_focus(*keys)) {
    run(*keys, back ? Command::back : Command::forward);
    return TRUE;
  }
  keys->key = back ? Pending::back : Pending::forward;
  return FALSE;
}

// Mouse buttons 8 and 9 are the back and forward side buttons. WebKit never hands a mouse
// event on either, so the press is noted on its way to the page, which then has its say.
void on_button(GtkGestureClick* gesture, int, double, double, gpointer data) noexcept {
  auto* keys = static_cast<Keys*>(data);
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button != 8 && button != 9) return;
  keys->button = button == 8 ? Pending::back : Pending::forward;
  keys->button_down_cancelled = false;
}

}  // namespace

void install_browser_keys(GtkWindow* window, WebKitWebView* view, BrowserKeyActions actions) {
  auto owned = std::make_unique<Keys>(Keys{view, std::move(actions)});
  Keys* keys = owned.get();

  struct Key {
    guint keyval;
    GdkModifierType modifiers;
    Command command;
  };
  constexpr auto none = static_cast<GdkModifierType>(0);
  constexpr auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const Key table[] = {
      {GDK_KEY_F5, none, Command::reload},
      {GDK_KEY_r, GDK_CONTROL_MASK, Command::reload},
      {GDK_KEY_Reload, none, Command::reload},
      {GDK_KEY_F5, GDK_SHIFT_MASK, Command::reload_bypass_cache},
      {GDK_KEY_r, ctrl_shift, Command::reload_bypass_cache},
      {GDK_KEY_Back, none, Command::back},
      {GDK_KEY_Forward, none, Command::forward},
      {GDK_KEY_Escape, none, Command::stop},
      {GDK_KEY_Stop, none, Command::stop},
      {GDK_KEY_f, GDK_CONTROL_MASK, Command::find},
      {GDK_KEY_F3, none, Command::find_next},
      {GDK_KEY_g, GDK_CONTROL_MASK, Command::find_next},
      {GDK_KEY_F3, GDK_SHIFT_MASK, Command::find_previous},
      {GDK_KEY_g, ctrl_shift, Command::find_previous},
      {GDK_KEY_p, GDK_CONTROL_MASK, Command::print},
  };
  // In the bubble phase the page has had the key first: the view sends every key to the page
  // and stops it, and hands it on to the window again only when the page did not cancel it
  // (nor WebKit use it, as for editing). Keys typed into the window's own widgets (the find
  // bar) come here after those widgets.
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  for (const Key& key : table) {
    auto* binding = new Binding{keys, key.command};
    GtkShortcut* shortcut =
        gtk_shortcut_new(gtk_keyval_trigger_new(key.keyval, key.modifiers),
                         gtk_callback_action_new(on_shortcut, binding, delete_binding));
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts), shortcut);
  }
  gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);

  GtkEventController* history = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(history, GTK_PHASE_CAPTURE);
  g_signal_connect(history, "key-pressed", G_CALLBACK(on_history_key), keys);
  gtk_widget_add_controller(GTK_WIDGET(window), history);

  GtkGesture* buttons = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
  g_signal_connect(buttons, "pressed", G_CALLBACK(on_button), keys);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(buttons));

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (content != nullptr) {
    keys->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
    WebKitUserScript* script = webkit_user_script_new_for_world(
        verdict_reporter, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, verdict_channel,
                                                                world_name);
    g_signal_connect(content, "script-message-received::zelvaraInputVerdict",
                     G_CALLBACK(on_verdict), keys);
  }

  // The callbacks' shared state lives as long as the shortcut controller.
  g_object_set_data_full(G_OBJECT(shortcuts), "zelvara-keys", owned.release(), delete_keys);
}

}  // namespace zelvara::shell::gtk
