#include "core/app_document.h"

#include "core/navigation.h"

namespace zelvara::core {

bool is_app_document(std::string_view engine_url, const url::Url& target) noexcept {
  try {
    const auto url = url::Url::parse(engine_url);
    if (!url) return false;
    if (url->scheme() != "https" && url->scheme() != "http") return false;
    if (url->hostname() == local_asset_host) return false;
    // One rule for "the app's site": the navigation decision's.
    return is_allowed_navigation(*url, target);
  } catch (...) {
    return false;
  }
}

}  // namespace zelvara::core
