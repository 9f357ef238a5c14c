// The navigation policy of the main window and the hand-off of addresses to the system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace zelvara::core {

// The custom scheme under which the Linux shell serves the embedded assets, and the host under
// which the Windows web view serves them over http and https.
inline constexpr std::string_view local_asset_scheme = "zelvara";
inline constexpr std::string_view local_asset_host = "zelvara.localhost";

// An origin that the window shell answers itself from the asset table. Each shell says which
// ones it serves, and only those count as the program's own pages: "*.localhost" resolves to
// this machine, so the same host on another scheme or port would reach whatever local service
// listens there.
struct LocalOrigin {
  std::string scheme;
  // Empty for a custom scheme that only the shell answers: every URL of it is local.
  std::string host;
  // The port as the parser keeps it: absent for the scheme's default port.
  std::optional<std::uint16_t> port;
};
using LocalOrigins = std::span<const LocalOrigin>;

// The origins each shell serves.
LocalOrigin local_scheme_origin();  // zelvara: (the Linux shell)
// http://zelvara.localhost and https://zelvara.localhost, each on its default port (the Windows
// shell)
std::vector<LocalOrigin> local_host_origins();

bool is_local_origin(const url::Url& url, LocalOrigins local) noexcept;

// True when url is on the app host under the target's scheme: the hosts without one leading
// "www." equal regardless of ASCII case, the schemes equal. Port and user information are not
// compared.
bool is_app_origin(const url::Url& url, const url::Url& target) noexcept;

// True when the engine refuses to connect to `url` because of its port: the ports of other
// protocols that a web page must never reach (mail, shell, printing, X11, …), as browsers list
// them, and port 0. The engine drops such a load without a word, so the shell says it itself.
bool uses_restricted_port(const url::Url& url) noexcept;

// Opens an address with the operating system's default handler without waiting.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Returns false when the start could not be requested; callers ignore it.
  virtual bool open(std::string_view uri) = 0;
};

// True when url names this machine by a loopback name ("localhost", or a name under
// ".localhost") that is not the app host (compared as is_app_origin compares hosts, without the
// scheme). Such an address reaches whatever local service listens there, and the browser or
// mail program would open it with the user's own profile: it is never handed off. The app host
// itself may be such a name (a service run on this machine); its addresses are handed off like
// any app-host address.
bool is_foreign_local_service(const url::Url& url, const url::Url& target) noexcept;

// True when the navigation may proceed inside the main window.
bool is_allowed_navigation(const url::Url& url, const url::Url& target,
                           LocalOrigins local) noexcept;

// Hands mailto, https and http URLs to the launcher with their full serialisation.
void open_externally(const url::Url& url, Launcher& launcher) noexcept;

// True when the engine's URL text parses and its scheme is one open_externally hands to the
// launcher: a shell that cannot show an address tells the user when it goes nowhere else.
bool can_open_externally(std::string_view engine_url) noexcept;

// Whether a refused navigation goes to the default handler. A shell that cannot be sure the
// user asked for the navigation refuses it silently.
enum class HandOff { allowed, suppressed };

// The two hook steps as the shells call them, with the engine's URL text. A text the parser
// rejects is denied and handed to nobody, and so is a foreign local service.
bool decide_navigation(std::string_view engine_url, const url::Url& target, LocalOrigins local,
                       Launcher& launcher, HandOff hand_off = HandOff::allowed) noexcept;
void hand_off_new_window(std::string_view engine_url, const url::Url& target,
                         Launcher& launcher) noexcept;

}  // namespace zelvara::core
