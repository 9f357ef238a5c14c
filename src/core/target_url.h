// Resolution of the target URL: the one HTTPS address the main window leads to.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace zelvara::core {

inline constexpr std::string_view target_url_variable = "ZELVARA_URL";
inline constexpr std::string_view default_target_url = "https://app.zelvara.com/";
inline constexpr std::string_view https_required_text =
    "ZELVARA_URL must be HTTPS (HTTP is allowed only for localhost in debug builds)";
inline constexpr std::string_view no_host_text = "application URL has no host";

// What reading one environment variable can give. The reader is injected so that tests never
// touch the process environment.
struct EnvironmentValue {
  enum class State { unset, not_unicode, set };
  State state = State::unset;
  std::string utf8;  // the value when state == set
};
using EnvironmentReader = std::function<EnvironmentValue(std::string_view name)>;

// Reads ZELVARA_URL once through `read`, trims Unicode White_Space, parses without a base and
// accepts only https URLs with a host; the result has path "/", no query and no fragment.
// The error is the text of the failure, ready for the start-up report.
std::expected<url::Url, std::string> resolve_target_url(const EnvironmentReader& read);

// The values the set-up step derives from a resolved target URL.
struct TargetDerivatives {
  url::Url policy_copy;     // owned by the navigation hook
  std::string target_text;  // the serialisation, for the page script
  std::string app_host;     // serialised host, for the page script
  // The target's origin, for the connection that the window opens while the start-up page
  // shows.
  std::string origin;
};
std::expected<TargetDerivatives, std::string> derive_from_target(const url::Url& target);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace zelvara::core
