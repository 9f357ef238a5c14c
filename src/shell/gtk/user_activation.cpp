/*
 * Injects a script into the frames of a view's pages that posts a string for each input it
 * reports, and keeps what those strings say for a short lifetime. The first character routes the
 * message: plus or minus updates the per-origin entries, a greater-than sign replaces the one
 * remembered link, a hash queues a link to save. Queries then read this state; those named take_
 * also use up what they match, so a second call with nothing new in between can answer
 * differently. The lists run from latest to oldest, which expiry from the back relies on.
 */
#include "shell/gtk/user_activation.h"

#include <algorithm>
#include <utility>

namespace zelvara::shell::gtk {
namespace {

constexpr const char* world_name = "zelvara-shell";
// The same name is spelled out in the reporter script and in the signal detail in the constructor,
// so the three must change together or no message arrives.
constexpr const char* channel = "zelvaraUserActivation";

// Every trusted key press, click or touch is reported with its document's origin, and whether
// it gives that document a user gesture as the HTML standard counts them: not Escape, and not
// the browser's own keys (function keys, Ctrl/Alt/Super combinations, modifiers alone), so that
// pressing F5 or Ctrl+P does not lend a gesture to whatever the page does next. The engine may
// still give the document one for those keys, so they are reported all the same. Only trusted
// events count: a page cannot forge them, and the isolated world's `location` is the
// document's own.
constexpr const char* reporter = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zelvaraUserActivation;
  if (!channel) return;
  const send = (gesture) => channel.postMessage((gesture ? '+' : '-') + location.origin);
  const reserved = (e) => e.key === 'Escape' || /^F\d+$/.test(e.key) || e.ctrlKey || e.altKey ||
      e.metaKey || ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock'].includes(e.key);
  addEventListener('keydown', (e) => { if (e.isTrusted) send(!reserved(e)); },
                   {capture: true, passive: true});
  for (const type of ['mousedown', 'pointerdown', 'touchend'])
    addEventListener(type, (e) => { if (e.isTrusted) send(true); }, {capture: true, passive: true});
  // A trusted click on a link, or a form sent with GET, that replaces the top-level document (no
  // target, _self, _top, or _parent where the parent is the top) names its address, so that the
  // shell can tell that navigation from a frame's own. Other targets name a frame or a new
  // window. A form's body cannot go to another program, so only GET forms are named.
  const replacesTop = (own) => {
    const base = document.querySelector('base[target]');
    const target = (own ?? (base ? base.getAttribute('target') : '') ?? '').trim().toLowerCase();
    return window === window.top
        ? ['', '_self', '_top', '_parent'].includes(target)
        : target === '_top' || (target === '_parent' && window.parent === window.top);
  };
  const name = (href) => channel.postMessage('>' + location.origin + ' ' + href);
  addEventListener('click', (e) => {
    if (!e.isTrusted || e.button !== 0) return;
    const link = e.composedPath().find((n) => n instanceof HTMLAnchorElement ||
                                              n instanceof HTMLAreaElement);
    if (link && link.hasAttribute('href') && replacesTop(link.getAttribute('target'))) {
      name(link.href);
    }
  }, {capture: true, passive: true});
  // A click on a link that the engine saves (a download attribute) names its address with the
  // document's origin, the clicks of the page's own scripts too: such a download starts with no
  // response the shell could judge, and the origin says which document asked for it.
  addEventListener('click', (e) => {
    const link = e.composedPath().find((n) => n instanceof HTMLAnchorElement ||
                                              n instanceof HTMLAreaElement);
    if (link && link.hasAttribute('download') && link.hasAttribute('href')) {
      channel.postMessage('#' + location.origin + ' ' + link.href);
    }
  }, {capture: true, passive: true});
  addEventListener('submit', (e) => {
    const form = e.target;
    if (!e.isTrusted || !(form instanceof HTMLFormElement)) return;
    const by = e.submitter;
    const has = (attribute) => by instanceof HTMLElement && by.hasAttribute(attribute);
    const method = has('formmethod') ? by.formMethod : form.method;
    if (String(method).toLowerCase() !== 'get') return;
    if (!replacesTop(has('formtarget') ? by.getAttribute('formtarget')
                                       : form.getAttribute('target'))) return;
    // The address the engine builds: the action without its query, the fields as the query.
    const action = new URL(has('formaction') ? by.formAction : form.action);
    const fragment = action.hash;
    action.hash = '';
    action.search = '';
    name(action.href + '?' + new URLSearchParams(new FormData(form, by)).toString() + fragment);
  }, {capture: true, passive: true});
})();)js";

// Only the last few seconds count; the cap bounds a page with very many frames.
constexpr std::size_t max_entries = 64;
// Links to save named but not yet taken by a download, latest first.
constexpr std::size_t max_download_links = 16;

}  // namespace

// The script and the message handler have to name the same script world, because the reporter
// gives up when it finds no handler in its own.
UserActivation::UserActivation(WebKitUserContentManager* content) noexcept : content_(content) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      reporter, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world_name, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  // The manager holds its own reference once the script is added, so ours is dropped here.
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content_, channel, world_name);
  g_signal_connect(content_, "script-message-received::zelvaraUserActivation",
                   G_CALLBACK(on_message), this);
}

// The signal carries a bare pointer to this object, so it must be disconnected before the object
// goes, unless content_ is already null.
UserActivation::~UserActivation() {
  if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, this);
}

// Called from C signal code, which an exception must not cross: a failure, such as running out of
// memory, loses that one message.
void UserActivation::on_message(WebKitUserContentManager*, JSCValue* value,
                                gpointer self) noexcept {
  try {
    if (!jsc_value_is_string(value)) return;
    auto* activation = static_cast<UserActivation*>(self);
    char* text = jsc_value_to_string(value);
    std::string message = text != nullptr ? text : "";
    g_free(text);
    if (message.empty()) return;
    if (message.front() == '>' || message.front() == '#') {
      // A link clicked or a form sent, or a link to save: the document's origin, a space, the
      // address.
      const std::size_t space = message.find(' ');
      if (space == std::string::npos) return;
      // The marker sits at index 0, so the origin has space - 1 characters: in "#ab cd" the space
      // is at 3, giving "ab" and "cd". The first space is the right one to split at, since an
      // origin contains none.
      Link link{message.substr(1, space - 1), message.substr(space + 1), Clock::now()};
      if (message.front() == '>') {
        activation->link_ = std::move(link);
      } else {
        auto& saved = activation->download_links_;
        // Making room before the insert keeps the list at 16 at most; the link that goes is the
        // oldest.
        if (saved.size() >= max_download_links) saved.pop_back();
        saved.push_front(std::move(link));
      }
      return;
    }
    // The first character tells whether the input gives a gesture; the origin follows.
    const bool gesture = message.front() == '+';
    std::string origin = message.substr(1);
    const Clock::time_point now = Clock::now();
    activation->forget_old(now);
    auto& entries = activation->entries_;
    // The zero time point stands for no gesture so far.
    Entry entry{std::move(origin), now, Clock::time_point{}};
    const auto same = std::find_if(entries.begin(), entries.end(),
                                   [&](const Entry& e) { return e.origin == entry.origin; });
    // An origin has one entry, moved to the front with its earlier gesture kept. A click at 10 s
    // followed by Escape at 11 s leaves input at 11 and gesture at 10, so the Escape does not
    // cancel the click.
    if (same != entries.end()) {
      entry.gesture = same->gesture;
      entries.erase(same);
    }
    if (gesture) entry.gesture = now;
    // Checked after the same origin's entry was removed, so an origin already listed pushes no
    // other out.
    if (entries.size() >= max_entries) entries.pop_back();
    entries.push_front(std::move(entry));
  } catch (...) {
  }
}

// Stopping at the first entry young enough works because the list is ordered by input time. A
// gesture is never later than its entry's input, so no gesture still within the lifetime is lost.
void UserActivation::forget_old(Clock::time_point now) noexcept {
  while (!entries_.empty() && now - entries_.back().input > lifetime) entries_.pop_back();
}

// Also true when there was no recent input at all, so true does not prove that the user did
// something. An exception gives false.
bool UserActivation::input_only_in(const std::function<bool(std::string_view)>& is_app) noexcept {
  try {
    forget_old(Clock::now());
    return std::all_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return is_app(entry.origin); });
  } catch (...) {
    return false;
  }
}

std::deque<std::string> UserActivation::recent_origins() noexcept {
  std::deque<std::string> origins;
  try {
    forget_old(Clock::now());
    for (const Entry& entry : entries_) origins.push_back(entry.origin);
  } catch (...) {
    // A failure partway gives an empty list rather than a partial one.
    origins.clear();
  }
  return origins;
}

bool UserActivation::take_top_link(std::string_view uri,
                                   const std::function<bool(std::string_view)>& is_app) noexcept {
  if (!link_) return false;
  try {
    const bool match =
        Clock::now() - link_->clicked <= lifetime && link_->href == uri && is_app(link_->origin);
    // One click vouches for one navigation. A call that does not match leaves the link in place
    // for a later one.
    if (match) link_.reset();
    return match;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> UserActivation::take_download_link(std::string_view uri) noexcept {
  try {
    const Clock::time_point now = Clock::now();
    while (!download_links_.empty() && now - download_links_.back().clicked > lifetime) {
      download_links_.pop_back();
    }
    // The search meets the latest click first. Two clicks on the same address are two items, so
    // they can serve two downloads.
    const auto link = std::find_if(download_links_.begin(), download_links_.end(),
                                   [&](const Link& l) { return l.href == uri; });
    if (link == download_links_.end()) return std::nullopt;
    // The origin is moved out first because erasing destroys the item.
    std::string origin = std::move(link->origin);
    download_links_.erase(link);
    return origin;
  } catch (...) {
    return std::nullopt;
  }
}

// Taking a gesture spends those of all origins up to now, not just the one found. With clicks in
// two frames at 3 s and 4 s, a call at 5 s succeeds and sets gesture_taken_ to 5; a call at 6 s
// fails unless a newer gesture has come.
bool UserActivation::take_gesture() noexcept {
  const Clock::time_point now = Clock::now();
  forget_old(now);
  const bool found = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    // The gesture's age needs its own check: expiry goes by input, and a later key without a
    // gesture keeps an entry whose gesture is too old.
    return entry.gesture > gesture_taken_ && now - entry.gesture <= lifetime;
  });
  if (found) gesture_taken_ = now;
  return found;
}

}  // namespace zelvara::shell::gtk
