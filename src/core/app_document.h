// Which documents speak for the app: the Linux shell lets only these ask for the user's
// permissions or open the print dialog without the user's gesture.
#pragma once

#include <string_view>

#include "url/url.h"

namespace zelvara::core {

// True when `engine_url` (a document's URL or its serialised origin) is on the app host: the
// host and scheme the navigation decision keeps inside the window, over http or https only.
// The local asset pages are the program's own and never count, and neither does a text that
// does not parse or an opaque origin ("null").
bool is_app_document(std::string_view engine_url, const url::Url& target) noexcept;

}  // namespace zelvara::core
