// Where the user last interacted with the page. WebKitGTK does not say which frame asked for a
// permission or called window.print(), so the shell judges such requests by the documents that
// received the user's recent input: a script in an isolated world (invisible to the page's own
// scripts) reports the origin of every document that gets a trusted key press, click or touch.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvara::shell::gtk {

class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  // As long as the engine lets a document use a user gesture (transient activation).
  static constexpr std::chrono::seconds lifetime{5};

  // Adds the reporting script to every frame of `content`; the object must outlive it.
  explicit UserActivation(WebKitUserContentManager* content) noexcept;
  ~UserActivation();
  UserActivation(const UserActivation&) = delete;
  UserActivation& operator=(const UserActivation&) = delete;

  // Whether every document that received input within the lifetime passes `is_app`. Every
  // trusted key press counts here, the browser's own keys too: the engine may still give the
  // document that receives one a user gesture.
  bool input_only_in(const std::function<bool(std::string_view)>& is_app) noexcept;
  // The origins of the documents that received input within the lifetime, latest first.
  std::deque<std::string> recent_origins() noexcept;
  // Takes the user's latest gesture for one request of the page: true when some document got
  // input that counts as a gesture within the lifetime, after the last gesture taken.
  bool take_gesture() noexcept;
  // Whether the user's latest click on a link (or sending of a GET form) within the lifetime,
  // in a document whose origin `is_app` accepts, replaces the top-level document with `uri`.
  // WebKitGTK offers a frame's navigations to the same policy signal as the window's own, so this
  // is how the shell knows a navigation is the window's before any request leaves. A click answers
  // once.
  bool take_top_link(std::string_view uri,
                     const std::function<bool(std::string_view)>& is_app) noexcept;
  // The origin of the document that clicked a link to save `uri` (a download attribute) within
  // the lifetime, its own script's clicks included; a click answers once.
  std::optional<std::string> take_download_link(std::string_view uri) noexcept;
  // The view and its content manager are gone: nothing is left to disconnect from.
  void detach() noexcept { content_ = nullptr; }

 private:
  static void on_message(WebKitUserContentManager* content, JSCValue* value,
                         gpointer self) noexcept;
  void forget_old(Clock::time_point now) noexcept;

  // One per document origin, latest input first.
  struct Entry {
    std::string origin;
    Clock::time_point input;
    Clock::time_point gesture;  // the epoch for none
  };
  // A link clicked or GET form sent that replaces the top-level document, or a link to save.
  struct Link {
    std::string origin;
    std::string href;
    Clock::time_point clicked;
  };
  WebKitUserContentManager* content_;
  std::deque<Entry> entries_;
  std::optional<Link> link_;
  std::deque<Link> download_links_;
  Clock::time_point gesture_taken_{};
};

}  // namespace zelvara::shell::gtk
