// The page the window shows when the application's site cannot be shown: why a load failed in
// the user's words, when the page tries again, and the page's address under the local scheme.
#pragma once

#include <glib.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelvara::shell::gtk {

enum class LoadFailure {
  offline,            // the system reports no network
  name_not_resolved,  // the host name has no address
  refused,            // nothing listens at the address
  tls,                // the server's certificate was not accepted
  timeout,            // the server did not answer in time
  unreachable,        // any other network failure
  crashed,            // the web process died again and again
  refused_document,   // the page went to an address the window does not show, with nothing to
                      // go back to or again and again
};

// What a main-frame load error means to the user; none for errors that are no failure to show
// (a load cancelled by another navigation, a navigation the policy stopped or turned into a
// download). A network failure while the system reports no network is reported as offline.
std::optional<LoadFailure> classify_load_error(const GError* error,
                                               bool network_available) noexcept;

// The pause before automatic try number `attempt` (0 for the first): 2, 4, 8, 16, 32 and then
// 60 seconds.
std::chrono::seconds retry_pause(unsigned attempt) noexcept;

struct ErrorPage {
  std::string address;  // the address that was tried
  LoadFailure failure = LoadFailure::unreachable;
  std::optional<std::chrono::seconds> retry_in;  // none: only the user tries again
};

// The page's address: the embedded error page with its texts, in the session's language, and
// its data as query parameters that the page's own script shows as text.
std::string error_page_uri(const ErrorPage& page);

// A script that replaces the current document with `uri` (location.replace), the address written
// as a string literal in which every character but ASCII letters and digits is a \u escape, so
// that no address can end the literal. Empty when `uri` is not UTF-8.
std::string replace_location_script(std::string_view uri);

// True for an address of the embedded error page.
bool is_error_page_uri(std::string_view uri) noexcept;

}  // namespace zelvara::shell::gtk
