/*
 * Builds the integration script by filling named markers in an embedded template with JSON string
 * literals. The cursor images start as SVG text, become base64 data URIs and are then quoted like
 * the other values, so whatever enters the script passes through the same escaping. The composer
 * first rejects a URL without a host, then flattens the local origins into two strings, builds the
 * value table and copies the template across in one pass. Nothing is kept between calls; the
 * result depends on the arguments, the build's version text and the template.
 */
#include "core/page_script.h"

#include <array>
#include <string>
#include <utility>

#include "core/base64.h"
#include "zelvara/build_config.h"

namespace zelvara::core {

namespace {

// Draws the same outline twice: first as a faint shadow moved by the `shadow_offset` transform,
// then as the filled and stroked shape. SVG paints in document order, so swapping the two would
// lay the shadow over the cursor. Both arguments go into quoted attributes unescaped and must hold
// no quotes or markup.
std::string cursor_svg(std::string_view outline, std::string_view shadow_offset) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
      "viewBox=\"0 0 24 24\">\n";
  svg += "  <path d=\"";
  svg += outline;
  svg += "\" fill=\"#26313D\" opacity=\".16\" transform=\"";
  svg += shadow_offset;
  svg += "\"/>\n  <path d=\"";
  svg += outline;
  svg +=
      "\" fill=\"#F8F9FB\" stroke=\"#59616B\" stroke-width=\"1.05\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
      "</svg>\n";
  return svg;
}

}  // namespace

std::string json_string_literal(std::string_view utf8) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (const char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        // Plain char may be signed, and then bytes of a multi-byte UTF-8 sequence are negative;
        // compared without the cast they would count as control characters and index `hex` out of
        // range.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0x0f];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

std::string arrow_cursor_svg() {
  return cursor_svg(
      "M4.25 2.75c-.42-.31-.92.02-.9.53l.58 15.46c.02.58.72.84 1.12.42l3.08-3.26 2.83 5.26c.18."
      "35.61.48.95.30l2.38-1.27c.35-.19.48-.62.29-.97l-2.78-5.18 5.02-.72c.54-.08.72-.75.28-1."
      "07L4.25 2.75Z",
      "translate(.5 .55)");
}

std::string hand_cursor_svg() {
  return cursor_svg(
      "M8.4 2.45a1.55 1.55 0 0 1 3.1 0v6.4a1.5 1.5 0 0 1 2.95.22v1.25a1.5 1.5 0 0 1 2.95.2v1."
      "18a1.5 1.5 0 0 1 2.95.2v4.46c0 3.89-2.34 5.84-6.06 5.84h-.18c-2.81 0-4.5-1.28-5.67-3."
      "27L5.8 14.66a1.62 1.62 0 0 1 2.5-1.96l.1.1V2.45Z",
      "translate(.45 .5)");
}

// Base64 also hides the '#' of the fill colours, which in a plain data URI would start the
// fragment and cut the image short.
std::string svg_data_uri(std::string_view svg) {
  return "data:image/svg+xml;base64," + base64_encode(svg);
}

std::expected<std::string, std::string> compose_page_script(const url::Url& target,
                                                            std::string_view platform,
                                                            LocalOrigins local) {
  const std::string target_text = json_string_literal(target.href());
  if (!target.has_host()) return std::unexpected(std::string("application URL has no host"));

  // Each insertion point in the template is a JSON string literal of the form "{{NAME}}",
  // replaced with its quotes, so the template is loadable script as it stands.
  // The page compares these with location.protocol and location.origin, which is how a browser
  // writes them: "zelvara:", and "http://zelvara.localhost" with the port only when it is not
  // the default. The origins are one text, separated by spaces (an origin holds none).
  std::string local_protocol;
  std::string local_origins;
  for (const LocalOrigin& origin : local) {
    if (origin.host.empty()) {
      if (local_protocol.empty()) local_protocol = origin.scheme + ":";
      continue;
    }
    if (!local_origins.empty()) local_origins += ' ';
    local_origins += origin.scheme + "://" + origin.host;
    if (origin.port) local_origins += ":" + std::to_string(*origin.port);
  }

  // The values are already quoted and escaped, because a marker is replaced together with its
  // quotes. The array size must follow the number of entries: a larger size would leave entries
  // with an empty name.
  const std::array<std::pair<std::string_view, std::string>, 8> values{{
      {"TARGET_URL", target_text},
      {"APP_HOST", json_string_literal(target.hostname())},
      {"VERSION", json_string_literal(build::version)},
      {"PLATFORM", json_string_literal(platform)},
      {"ARROW_CURSOR", json_string_literal(svg_data_uri(arrow_cursor_svg()))},
      {"HAND_CURSOR", json_string_literal(svg_data_uri(hand_cursor_svg()))},
      {"LOCAL_PROTOCOL", json_string_literal(local_protocol)},
      {"LOCAL_ORIGINS", json_string_literal(local_origins)},
  }};

  const std::string_view text = page_script_template();
  static constexpr std::string_view open = "\"{{";
  static constexpr std::string_view close = "}}\"";
  std::string script;
  script.reserve(text.size() + 4096);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = text.find(open, pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find(close, start + open.size());
    // An opening without a closing ends the search, and the rest of the template is copied as it
    // stands after the loop.
    if (end == std::string_view::npos) break;
    const std::string_view name = text.substr(start + open.size(), end - start - open.size());
    // The table is walked by reference, so the returned pointer refers to an element of `values`
    // and stays valid after the lambda returns.
    const auto* value = [&]() -> const std::string* {
      for (const auto& [key, literal] : values) {
        if (key == name) return &literal;
      }
      return nullptr;
    }();
    // The template is ours and fixed at build time; an unknown name is copied unchanged and
    // the unit tests require that none remains.
    script += text.substr(pos, start - pos);
    if (value != nullptr) {
      script += *value;
    } else {
      script += text.substr(start, end + close.size() - start);
    }
    // Continues behind the marker in the template, not in the output, so marker-like text inside
    // an inserted value is never expanded.
    pos = end + close.size();
  }
  script += text.substr(pos);
  return script;
}

}  // namespace zelvara::core
