#include "shell/gtk/user_activation.h"

#include <utility>

namespace zelvara::shell::gtk {
namespace {

constexpr const char* world_name = "zelvara-shell";
constexpr const char* channel = "zelvaraUserActivation";

// The events that give a document a user gesture, as the HTML standard counts them: not
// Escape, and not the browser's own keys (function keys, Ctrl/Alt/Super combinations), so that
// pressing F5 or Ctrl+P does not lend a gesture to whatever the page does next. Only trusted
// events count: a page cannot forge them, and the isolated world's `location` is the
// document's own.
constexpr const char* reporter = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zelvaraUserActivation;
  if (!channel) return;
  const send = () => channel.postMessage(location.origin);
  const reserved = (e) => e.key === 'Escape' || /^F\d+$/.test(e.key) || e.ctrlKey || e.altKey ||
      e.metaKey || ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock'].includes(e.key);
  addEventListener('keydown', (e) => { if (e.isTrusted && !reserved(e)) send(); },
                   {capture: true, passive: true});
  for (const type of ['mousedown', 'pointerdown', 'touchend'])
    addEventListener(type, (e) => { if (e.isTrusted) send(); }, {capture: true, passive: true});
})();)js";

// Only the last few seconds count; the cap keeps a fast typist's burst small.
constexpr std::size_t max_entries = 64;

}  // namespace

UserActivation::UserActivation(WebKitUserContentManager* content) noexcept : content_(content) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      reporter, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world_name, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content_, channel, world_name);
  g_signal_connect(content_, "script-message-received::zelvaraUserActivation",
                   G_CALLBACK(on_message), this);
}

UserActivation::~UserActivation() {
  if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
}

void UserActivation::on_message(WebKitUserContentManager*, JSCValue* value,
                                gpointer self) noexcept {
  try {
    if (!jsc_value_is_string(value)) return;
    char* origin = jsc_value_to_string(value);
    auto* activation = static_cast<UserActivation*>(self);
    const Clock::time_point now = Clock::now();
    activation->forget_old(now);
    if (activation->entries_.size() >= max_entries) activation->entries_.pop_front();
    activation->entries_.push_back({now, origin != nullptr ? origin : ""});
    g_free(origin);
  } catch (...) {
  }
}

void UserActivation::forget_old(Clock::time_point now) noexcept {
  while (!entries_.empty() && now - entries_.front().when > lifetime) entries_.pop_front();
}

std::deque<std::string> UserActivation::recent_origins() noexcept {
  std::deque<std::string> origins;
  try {
    forget_old(Clock::now());
    for (const Entry& entry : entries_) origins.push_back(entry.origin);
  } catch (...) {
  }
  return origins;
}

}  // namespace zelvara::shell::gtk
