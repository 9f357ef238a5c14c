#include "shell/gtk/error_page.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/navigation.h"
#include "shell/gtk/i18n.h"

namespace zelvara::shell::gtk {
namespace {

constexpr std::string_view page_path = "/error.html";

struct Texts {
  const char* title;
  const char* reason;
};

Texts texts_for(LoadFailure failure) {
  const char* cannot_reach = _("The site cannot be reached");
  switch (failure) {
    case LoadFailure::offline:
      return {cannot_reach, _("There is no network connection. Check that this computer is "
                              "connected to the internet.")};
    case LoadFailure::name_not_resolved:
      return {cannot_reach, _("The server’s name could not be found. Check your connection to "
                              "the internet.")};
    case LoadFailure::refused:
      return {cannot_reach, _("The server refused the connection. It may be down or restarting.")};
    case LoadFailure::tls:
      return {cannot_reach, _("The server’s security certificate could not be verified, so no "
                              "connection was made.")};
    case LoadFailure::timeout:
      return {cannot_reach, _("The server took too long to answer.")};
    case LoadFailure::crashed:
      return {_("The page could not be shown"), _("The page stopped unexpectedly.")};
    case LoadFailure::refused_document:
      return {_("The page could not be shown"),
              _("The page went to an address that this app does not open.")};
    case LoadFailure::unreachable:
    default:
      return {cannot_reach, _("The connection to the server failed.")};
  }
}

void append_parameter(std::string& uri, std::string_view name, std::string_view value) {
  char* escaped = g_uri_escape_string(std::string(value).c_str(), nullptr, FALSE);
  uri += uri.find('?') == std::string::npos ? '?' : '&';
  uri += name;
  uri += '=';
  uri += escaped;
  g_free(escaped);
}

}  // namespace

std::optional<LoadFailure> classify_load_error(const GError* error,
                                               bool network_available) noexcept {
  if (error == nullptr) return LoadFailure::unreachable;
  if (error->domain == WEBKIT_POLICY_ERROR) return std::nullopt;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return std::nullopt;
  }
  if (error->domain == G_TLS_ERROR) return LoadFailure::tls;
  // Without a network every lookup and every connection fails; that is the one thing to say.
  if (!network_available) return LoadFailure::offline;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::name_not_resolved;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::timeout;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return LoadFailure::offline;
      default:
        break;
    }
  }
  return LoadFailure::unreachable;
}

std::chrono::seconds retry_pause(unsigned attempt) noexcept {
  constexpr std::chrono::seconds longest{60};
  if (attempt >= 5) return longest;
  return std::min(longest, std::chrono::seconds{2L << attempt});
}

std::string error_page_uri(const ErrorPage& page) {
  const Texts texts = texts_for(page.failure);
  std::string uri(core::local_asset_scheme);
  uri += "://localhost";
  uri += page_path;
  // Translators: the language code of this translation, for the error page's lang attribute.
  append_parameter(uri, "lang", _("en"));
  append_parameter(uri, "title", texts.title);
  append_parameter(uri, "reason", texts.reason);
  append_parameter(uri, "address", page.address);
  append_parameter(uri, "retry", _("Retry"));
  append_parameter(uri, "trying", _("Trying again…"));
  if (page.retry_in) {
    // Translators: %s is the time left until the next try, such as 0:08.
    append_parameter(uri, "next", _("Next try in %s"));
    append_parameter(uri, "delay", std::to_string(page.retry_in->count()));
  } else if (page.failure == LoadFailure::offline) {
    append_parameter(uri, "next", _("The page will load as soon as the network is back."));
  }
  return uri;
}

std::string replace_location_script(std::string_view uri) {
  glong length = 0;
  const std::unique_ptr<gunichar2, decltype(&g_free)> units(
      g_utf8_to_utf16(uri.data(), static_cast<glong>(uri.size()), nullptr, &length, nullptr),
      g_free);
  if (!units) return {};
  std::string script = "location.replace(\"";
  for (glong i = 0; i < length; ++i) {
    const gunichar2 unit = units.get()[i];
    if (unit < 0x80 && g_ascii_isalnum(static_cast<gchar>(unit))) {
      script += static_cast<char>(unit);
    } else {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\u%04x", unit);
      script += escape;
    }
  }
  script += "\");";
  return script;
}

bool is_error_page_uri(std::string_view uri) noexcept {
  for (const std::string_view part :
       {core::local_asset_scheme, std::string_view("://localhost"), page_path}) {
    if (!uri.starts_with(part)) return false;
    uri.remove_prefix(part.size());
  }
  return uri.empty() || uri.front() == '?' || uri.front() == '#';
}

}  // namespace zelvara::shell::gtk
