// Which navigations the Linux shell must judge before the request leaves the web view.
#pragma once

#include <string_view>

namespace zelvara::core {

// WebKitGTK offers sub-frame loads to the same policy signal as main-frame navigations and
// cannot tell them apart there, so the shell judges https navigations only once the main
// frame's response arrives. That is too late for URLs whose scheme never produces a response
// (mailto:, tel:, file:, unknown schemes, about: pages other than about:srcdoc), and for plain
// http, whose request would already have carried cookies without the Secure flag and form
// bodies in cleartext: those are decided when the navigation is requested. Plain http can never
// be a sub-frame of the service's https pages (mixed content is blocked), so judging it early
// costs no iframe. https, data, blob, about:srcdoc and the local asset scheme wait for the
// response. A text that does not parse is decided early too, so that it is refused rather than
// handed to the engine.
bool navigation_needs_early_decision(std::string_view engine_url) noexcept;

}  // namespace zelvara::core
