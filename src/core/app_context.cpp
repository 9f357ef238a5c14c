/*
 * Assembles the record that describes the application to the shell, from build constants, the
 * asset table and an icon read through a callback. The version text is parsed by cutting parts off
 * its end: first the build metadata, then the pre-release part, which leaves three numbers. A
 * version that does not parse fails the whole creation, but a missing icon does not.
 */
#include "core/app_context.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "zelvara/build_config.h"

namespace zelvara::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_digit);
}

// A numeric identifier: digits without a leading zero (except "0" itself).
bool parse_number(std::string_view text, std::uint64_t& value) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  // A number too large for 64 bits, such as 18446744073709551616, is reported as an error and
  // rejected.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in the pre-release part a purely
// numeric identifier must not have a leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  // Takes one identifier per turn: "rc.1" gives "rc", then "1". After a trailing dot, as in "rc.",
  // the next identifier is empty and the text is refused.
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view identifier = text.substr(0, dot);
    if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_character)) {
      return false;
    }
    if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
  };
  SemanticVersion version;
  std::string_view rest = text;

  // The plus sign has to be looked for first, because build metadata may contain hyphens:
  // "1.0.0+a-b" has no pre-release part.
  const std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return invalid();
    version.build_metadata = build;
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.0.0-x-y" has the pre-release part "x-y".
  const std::size_t hyphen = rest.find('-');
  if (hyphen != std::string_view::npos) {
    const std::string_view pre_release = rest.substr(hyphen + 1);
    if (!valid_identifiers(pre_release, true)) return invalid();
    version.pre_release = pre_release;
    rest = rest.substr(0, hyphen);
  }

  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return invalid();
    if (!parse_number(rest.substr(0, dot), *parts[i])) return invalid();
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

std::expected<ApplicationContext, std::string> create_application_context(
    const AssetTable& assets, const IconReader& read_icon) {
  ApplicationContext context;
  context.config.product_name = build::product_name;
  context.config.version = build::version;
  context.config.identifier = build::application_id;
  context.config.content_security_policy = content_security_policy;

  // Only the address is kept, so the table must outlive the context.
  context.assets = &assets;

  // An empty callback would throw if called. An error from the reader is dropped and the icon
  // stays absent.
  if (read_icon) {
    if (auto icon = read_icon()) context.default_window_icon = std::move(*icon);
  }

  auto version = parse_semantic_version(build::version);
  if (!version) return std::unexpected(std::move(version.error()));
  context.package = PackageInfo{std::string(build::product_name), std::move(*version),
                                std::string(build::authors), std::string(build::description),
                                std::string(build::package_name)};

  // The grant list stays empty: no page may call any command of the shell.
  context.permissions = PermissionSet{};
  return context;
}

}  // namespace zelvara::core
