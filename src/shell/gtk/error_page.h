// The page the window shows when the application's site cannot be shown: why a load failed in
// the user's words, when the page tries again, and where the page goes when it does.
//
// The error page is the shell's alone. Its address carries nothing but an unguessable name
// that the shell gave the page it means to show; the local scheme's handler writes that page's
// texts into the document it serves, and answers any other request for the page with an error.
// So a page that navigates to the error page's address gets nothing of the shell's: no texts
// of its choosing in the shell's card, and no address of its choosing to go to.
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
  certificate,        // the server's certificate was not accepted
  secure_connection,  // the secure connection could not be set up
  dropped,            // the connection was closed or reset before the page arrived
  timeout,            // the server did not answer in time
  restricted_port,    // the engine never connects to the address's port
  redirected_away,    // the server redirected the window to an address it cannot load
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
  std::string address;  // the address that was tried, as the page shows it
  LoadFailure failure = LoadFailure::unreachable;
  std::optional<std::chrono::seconds> retry_in;  // none: only the user tries again
  // Where Retry and the automatic try go: an address of the application that the shell chose.
  // Empty: nowhere, and the page offers no try.
  std::string retry_target;
};

// The data the page's script shows and acts on, in the session's language: a JSON object whose
// strings hold every character but ASCII letters and digits as a \u escape, so that it can
// stand inside the page's markup as it is.
std::string error_page_data(const ErrorPage& page);

// The error page a window shows. Publishing a page gives it a new unguessable address under
// which the local scheme serves it and withdraws the one published before; the slot's end
// withdraws the last. Only the main thread uses slots and the scheme's handler.
class ErrorPageSlot {
 public:
  ErrorPageSlot() = default;
  ~ErrorPageSlot();
  ErrorPageSlot(const ErrorPageSlot&) = delete;
  ErrorPageSlot& operator=(const ErrorPageSlot&) = delete;

  // The page's address; empty when no unguessable name could be had.
  std::string publish(const ErrorPage& page);

 private:
  std::string name_;
};

// The document the local scheme answers `request_uri` with, given the error page's embedded
// markup: the markup with the published page's data written in. None for an address that names
// no published page, or markup without the place for the data.
std::optional<std::string> render_error_page(std::string_view request_uri, std::string_view markup);

// A script that replaces the current document with `uri` (location.replace), the address written
// as a string literal in which every character but ASCII letters and digits is a \u escape, so
// that no address can end the literal. Empty when `uri` is not UTF-8.
std::string replace_location_script(std::string_view uri);

// True for an address of the embedded error page.
bool is_error_page_uri(std::string_view uri) noexcept;

}  // namespace zelvara::shell::gtk
