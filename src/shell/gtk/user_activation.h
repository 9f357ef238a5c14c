// Where the user last interacted with the page. WebKitGTK does not say which frame asked for a
// permission or called window.print(), so the shell judges such requests by the documents that
// received the user's recent input: a script in an isolated world (invisible to the page's own
// scripts) reports the origin of every document that gets a trusted key press, click or touch.
#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <string>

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

  // The origins of the documents that received input within the lifetime, oldest first.
  std::deque<std::string> recent_origins() noexcept;
  // The view and its content manager are gone: nothing is left to disconnect from.
  void detach() noexcept { content_ = nullptr; }

 private:
  static void on_message(WebKitUserContentManager* content, JSCValue* value,
                         gpointer self) noexcept;
  void forget_old(Clock::time_point now) noexcept;

  struct Entry {
    Clock::time_point when;
    std::string origin;
  };
  WebKitUserContentManager* content_;
  std::deque<Entry> entries_;
};

}  // namespace zelvara::shell::gtk
