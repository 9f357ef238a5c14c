#include <cstdlib>
#include <string>

#include "app/platform.h"

namespace zelvara::app {

core::EnvironmentValue read_environment_variable(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return {};
  std::string bytes(value);
  // Environment values are bytes on Linux; one that is not UTF-8 cannot be a URL's text.
  if (!core::is_valid_utf8(bytes)) return {core::EnvironmentValue::State::not_unicode, {}};
  return {core::EnvironmentValue::State::set, std::move(bytes)};
}

std::expected<core::RgbaImage, std::string> read_default_window_icon() {
  return std::unexpected("windows take their icon from the icon theme");
}

}  // namespace zelvara::app
