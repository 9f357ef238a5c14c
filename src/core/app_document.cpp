#include "core/app_document.h"

#include "core/navigation.h"

namespace zelvara::core {

bool is_app_document(std::string_view engine_url, const url::Url& target) noexcept {
  try {
    const auto url = url::Url::parse(engine_url);
    // One rule for "the app's site": the navigation decision's host and scheme comparison.
    return url && is_app_origin(*url, target);
  } catch (...) {
    return false;
  }
}

}  // namespace zelvara::core
