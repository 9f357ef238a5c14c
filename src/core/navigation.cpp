#include "core/navigation.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace zelvara::core {
namespace {

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// One leading "www." (lower case only, exactly as the host serialiser emits it) is removed, once.
std::string_view without_www(std::string_view host) noexcept {
  return host.starts_with("www.") ? host.substr(4) : host;
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() &&
         equal_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool is_same_host(const url::Url& url, const url::Url& target) noexcept {
  return url.has_host() && target.has_host() &&
         equal_ignoring_ascii_case(without_www(url.hostname()), without_www(target.hostname()));
}

// "localhost" and every name under it resolve to this machine (RFC 6761), also written with
// the trailing dot of a fully qualified name.
bool is_loopback_name(std::string_view host) noexcept {
  while (host.ends_with('.')) host.remove_suffix(1);
  return equal_ignoring_ascii_case(host, "localhost") ||
         ends_with_ignoring_ascii_case(host, ".localhost");
}

}  // namespace

LocalOrigin local_scheme_origin() { return {std::string(local_asset_scheme), {}, std::nullopt}; }

std::vector<LocalOrigin> local_host_origins() {
  return {{"http", std::string(local_asset_host), std::nullopt},
          {"https", std::string(local_asset_host), std::nullopt}};
}

bool is_local_origin(const url::Url& url, LocalOrigins local) noexcept {
  for (const LocalOrigin& origin : local) {
    if (url.scheme() != origin.scheme) continue;
    if (origin.host.empty()) return true;
    if (url.hostname() == origin.host && url.port_number() == origin.port) return true;
  }
  return false;
}

bool is_app_origin(const url::Url& url, const url::Url& target) noexcept {
  // Only the host and the scheme are compared: never the port or the user information, which a
  // hostile link can set freely but which cannot change where the request goes.
  return is_same_host(url, target) && url.scheme() == target.scheme();
}

bool is_foreign_local_service(const url::Url& url, const url::Url& target) noexcept {
  // IP addresses are not names: a loopback address is written out in the link for anyone to
  // see, while any "*.localhost" name a page makes up reaches this machine unnoticed.
  return url.host_kind() == url::HostKind::domain && is_loopback_name(url.hostname()) &&
         !is_same_host(url, target);
}

bool uses_restricted_port(const url::Url& url) noexcept {
  static constexpr std::uint16_t restricted[] = {
      0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
      37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,
      110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,
      427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,
      563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045,
      4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  const std::optional<std::uint16_t> port = url.port_number();
  if (!port) return false;  // the scheme's default port
  return std::binary_search(std::begin(restricted), std::end(restricted), *port);
}

bool is_allowed_navigation(const url::Url& url, const url::Url& target,
                           LocalOrigins local) noexcept {
  // The whole serialisation is compared, so "about:blank#x" or "about:blank?x" is not admitted.
  if (equal_ignoring_ascii_case(url.href(), "about:blank")) return true;
  if (is_local_origin(url, local)) return true;
  return is_app_origin(url, target);
}

void open_externally(const url::Url& url, Launcher& launcher) noexcept {
  const std::string_view scheme = url.scheme();
  if (scheme != "mailto" && scheme != "https" && scheme != "http") return;
  try {
    // The parser's serialisation, not the page's text: what the handler receives is exactly
    // what the decision judged.
    (void)launcher.open(url.href());
  } catch (...) {
    // A launcher failure changes nothing for the window and is not reported.
  }
}

bool can_open_externally(std::string_view engine_url) noexcept {
  try {
    const auto url = url::Url::parse(engine_url);
    if (!url) return false;
    const std::string_view scheme = url->scheme();
    return scheme == "mailto" || scheme == "https" || scheme == "http";
  } catch (...) {
    return false;
  }
}

bool decide_navigation(std::string_view engine_url, const url::Url& target, LocalOrigins local,
                       Launcher& launcher, HandOff hand_off) noexcept {
  try {
    auto url = url::Url::parse(engine_url);
    // A text our parser rejects cannot be judged, so it fails closed and goes to nobody.
    if (!url) return false;
    const bool allowed = is_allowed_navigation(*url, target, local);
    if (!allowed && hand_off == HandOff::allowed && !is_foreign_local_service(*url, target)) {
      open_externally(*url, launcher);
    }
    return allowed;
  } catch (...) {
    return false;
  }
}

void hand_off_new_window(std::string_view engine_url, const url::Url& target,
                         Launcher& launcher) noexcept {
  try {
    auto url = url::Url::parse(engine_url);
    if (url && !is_foreign_local_service(*url, target)) open_externally(*url, launcher);
  } catch (...) {
  }
}

}  // namespace zelvara::core
