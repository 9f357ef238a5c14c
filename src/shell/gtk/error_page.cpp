#include "shell/gtk/error_page.h"

#include <gio/gio.h>
#include <sys/random.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <utility>

#include "core/navigation.h"
#include "shell/gtk/i18n.h"

namespace zelvara::shell::gtk {
namespace {

constexpr std::string_view page_path = "/error.html";
// The element of the page's markup that holds its data, up to the end of its start tag.
constexpr std::string_view data_element = "<script type=\"application/json\" id=\"errorData\">";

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
    case LoadFailure::certificate:
      return {cannot_reach, _("The server’s security certificate could not be verified, so no "
                              "connection was made.")};
    case LoadFailure::secure_connection:
      return {cannot_reach, _("A secure connection to the server could not be established.")};
    case LoadFailure::dropped:
      return {cannot_reach, _("The server closed the connection unexpectedly.")};
    case LoadFailure::timeout:
      return {cannot_reach, _("The server took too long to answer.")};
    case LoadFailure::restricted_port:
      return {cannot_reach, _("The address uses a port that is not allowed for web pages, so no "
                              "connection was made.")};
    case LoadFailure::redirected_away:
      return {cannot_reach, _("The server redirected to an address that cannot be opened here.")};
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

// `text` as a JavaScript (and JSON) string literal in double quotes, with every character but
// ASCII letters and digits as a \u escape of its UTF-16 code units; none when `text` is not
// UTF-8. Such a literal holds no quote, backslash, angle bracket or line end, so it can stand in a
// script or in markup as it is.
std::optional<std::string> escaped_literal(std::string_view text) {
  glong length = 0;
  const std::unique_ptr<gunichar2, decltype(&g_free)> units(
      g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &length, nullptr),
      g_free);
  if (!units) return std::nullopt;
  std::string literal = "\"";
  for (glong i = 0; i < length; ++i) {
    const gunichar2 unit = units.get()[i];
    if (unit < 0x80 && g_ascii_isalnum(static_cast<gchar>(unit))) {
      literal += static_cast<char>(unit);
    } else {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\u%04x", unit);
      literal += escape;
    }
  }
  literal += '"';
  return literal;
}

// A literal of `text`, with bytes that are not UTF-8 replaced.
std::string text_literal(std::string_view text) {
  if (auto literal = escaped_literal(text)) return *literal;
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string literal = escaped_literal(valid).value_or("\"\"");
  g_free(valid);
  return literal;
}

std::string page_address(std::string_view name) {
  std::string uri(core::local_asset_scheme);
  uri += "://localhost";
  uri += page_path;
  uri += "?page=";
  uri += name;
  return uri;
}

// The published pages' data by their names.
std::map<std::string, std::string, std::less<>>& published() {
  static std::map<std::string, std::string, std::less<>> pages;
  return pages;
}

// 128 bits from the kernel's generator as hexadecimal digits; empty when it gives none.
std::string unguessable_name() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  std::string name;
  for (const unsigned char byte : bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    name += digits[byte >> 4];
    name += digits[byte & 0xf];
  }
  return name;
}

}  // namespace

std::optional<LoadFailure> classify_load_error(const GError* error,
                                               bool network_available) noexcept {
  if (error == nullptr) return LoadFailure::unreachable;
  if (error->domain == WEBKIT_POLICY_ERROR) {
    if (error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) {
      return LoadFailure::restricted_port;
    }
    return std::nullopt;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return std::nullopt;
  }
  // A server that answered the handshake was reached, network or not.
  if (error->domain == G_TLS_ERROR) {
    switch (error->code) {
      case G_TLS_ERROR_BAD_CERTIFICATE:
        return LoadFailure::certificate;
      case G_TLS_ERROR_EOF:      // closed without a word
      case G_TLS_ERROR_NOT_TLS:  // also a connection closed or reset during the handshake
        break;
      default:
        return LoadFailure::secure_connection;
    }
  }
  // Without a network every lookup and every connection fails; that is the one thing to say.
  if (!network_available) return LoadFailure::offline;
  if (error->domain == G_TLS_ERROR) return LoadFailure::dropped;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::name_not_resolved;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::timeout;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return LoadFailure::offline;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also a connection reset or a broken pipe
        return LoadFailure::dropped;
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

std::string error_page_data(const ErrorPage& page) {
  const Texts texts = texts_for(page.failure);
  std::string data = "{";
  const auto add = [&data](std::string_view name, std::string_view value) {
    if (data.size() > 1) data += ',';
    data += text_literal(name);
    data += ':';
    data += text_literal(value);
  };
  // Translators: the language code of this translation, for the error page's lang attribute.
  add("lang", _("en"));
  add("title", texts.title);
  add("reason", texts.reason);
  add("address", page.address);
  add("retry", _("Retry"));
  add("trying", _("Trying again…"));
  add("target", page.retry_target);
  if (page.retry_in && !page.retry_target.empty()) {
    // Translators: %s is the time left until the next try, such as 0:08.
    add("next", _("Next try in %s"));
    add("delay", std::to_string(page.retry_in->count()));
  } else if (page.failure == LoadFailure::offline) {
    add("next", _("The page will load as soon as the network is back."));
  }
  data += '}';
  return data;
}

ErrorPageSlot::~ErrorPageSlot() {
  if (!name_.empty()) published().erase(name_);
}

std::string ErrorPageSlot::publish(const ErrorPage& page) {
  std::string data = error_page_data(page);
  std::string name = unguessable_name();
  if (!name_.empty()) published().erase(name_);
  name_.clear();
  if (name.empty()) return {};
  published().emplace(name, std::move(data));
  name_ = std::move(name);
  return page_address(name_);
}

std::optional<std::string> render_error_page(std::string_view request_uri,
                                             std::string_view markup) {
  const std::string_view without_fragment = request_uri.substr(0, request_uri.find('#'));
  const std::string_view prefix = "?page=";
  const std::size_t query = without_fragment.find('?');
  if (query == std::string_view::npos || !is_error_page_uri(without_fragment) ||
      !without_fragment.substr(query).starts_with(prefix)) {
    return std::nullopt;
  }
  const auto page = published().find(without_fragment.substr(query + prefix.size()));
  if (page == published().end()) return std::nullopt;
  const std::size_t start = markup.find(data_element);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t content = start + data_element.size();
  const std::size_t end = markup.find("</script>", content);
  if (end == std::string_view::npos) return std::nullopt;
  std::string document(markup.substr(0, content));
  document += page->second;
  document += markup.substr(end);
  return document;
}

std::string replace_location_script(std::string_view uri) {
  const std::optional<std::string> literal = escaped_literal(uri);
  if (!literal) return {};
  return "location.replace(" + *literal + ");";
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
