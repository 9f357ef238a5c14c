// The navigation policy of the main window and the hand-off of addresses to the system.
#pragma once

#include <string_view>

#include "url/url.h"

namespace zelvara::core {

// The custom scheme under which the Linux shell serves the embedded assets, and the host under
// which the Windows web view serves them over http and https.
inline constexpr std::string_view local_asset_scheme = "zelvara";
inline constexpr std::string_view local_asset_host = "zelvara.localhost";

// Opens an address with the operating system's default handler without waiting.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Returns false when the start could not be requested; callers ignore it.
  virtual bool open(std::string_view uri) = 0;
};

// True when the navigation may proceed inside the main window.
bool is_allowed_navigation(const url::Url& url, const url::Url& target) noexcept;

// Hands mailto, https and http URLs to the launcher with their full serialisation.
void open_externally(const url::Url& url, Launcher& launcher) noexcept;

// The two hook steps as the shells call them, with the engine's URL text. A text the parser
// rejects is denied and handed to nobody.
bool decide_navigation(std::string_view engine_url, const url::Url& target,
                       Launcher& launcher) noexcept;
void hand_off_new_window(std::string_view engine_url, Launcher& launcher) noexcept;

}  // namespace zelvara::core
