#include "core/navigation_stage.h"

#include "core/navigation.h"
#include "url/url.h"

namespace zelvara::core {

bool navigation_needs_early_decision(std::string_view engine_url) noexcept {
  try {
    const auto parsed = url::Url::parse(engine_url);
    if (!parsed) return true;
    const std::string_view scheme = parsed->scheme();
    if (scheme == "https" || scheme == "data" || scheme == "blob" || scheme == local_asset_scheme) {
      return false;
    }
    // about:srcdoc is the document of an iframe's srcdoc attribute; any query or fragment makes
    // it another URL.
    return !(scheme == "about" && parsed->href() == "about:srcdoc");
  } catch (...) {
    return true;
  }
}

}  // namespace zelvara::core
