// Composition of the desktop integration script from its template (page_script.js).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/navigation.h"
#include "url/url.h"

namespace zelvara::core {

// An RFC 8259 string literal: quotes, backslash escapes for '"' and '\\', the short escapes
// \b \t \n \f \r, \u00xx for other control characters; '/', U+007F and non-ASCII unchanged.
std::string json_string_literal(std::string_view utf8);

// The cursor images as SVG documents and as base64 data URIs.
std::string arrow_cursor_svg();
std::string hand_cursor_svg();
std::string svg_data_uri(std::string_view svg);

// The template as embedded at build time from page_script.js.
std::string_view page_script_template() noexcept;

// Fills the template's insertion points for this target URL, platform text and the local
// origins the shell serves; fails with "application URL has no host" when the URL has no host.
std::expected<std::string, std::string> compose_page_script(const url::Url& target,
                                                            std::string_view platform,
                                                            LocalOrigins local);

}  // namespace zelvara::core
