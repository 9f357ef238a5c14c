// What the start-up sequence reads from the operating system; one implementation per platform
// (*_linux.cpp, *_windows.cpp).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/target_url.h"

namespace zelvara::app {

// The process environment: unset, set to valid text, or set to something that is not.
core::EnvironmentValue read_environment_variable(std::string_view name);

// The default window icon from the executable's resources; Linux windows take theirs from the
// icon theme instead, so there it is always absent.
std::expected<core::RgbaImage, std::string> read_default_window_icon();

}  // namespace zelvara::app
