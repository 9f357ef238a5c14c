#include "core/target_url.h"

#include <cstdint>

namespace zelvara::core {
namespace {

// Decodes one UTF-8 sequence starting at `i`; returns the code point and its length, or a length
// of 0 when the bytes there are not well-formed.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

Decoded decode_at(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + length > s.size()) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0u) != 0x80u) return {0, 0};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims White_Space from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (d.length == 0 || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0u) == 0x80u) --start;
    const Decoded d = decode_at(text, start);
    if (d.length != end - start || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

std::expected<url::Url, std::string> resolve_target_url(const EnvironmentReader& read) {
  const EnvironmentValue value = read(target_url_variable);
  // An unset variable, or one that is not Unicode text, silently selects the default; a set
  // value is used even when it is empty, so a broken setting never falls back unnoticed.
  const bool usable = value.state == EnvironmentValue::State::set && is_valid_utf8(value.utf8);
  const std::string_view candidate =
      trim_white_space(usable ? std::string_view(value.utf8) : default_target_url);

  auto parsed = url::Url::parse(candidate);
  if (!parsed) return std::unexpected(std::string(parsed.error().text()));
  url::Url target = std::move(*parsed);
  if (target.scheme() != "https" || !target.has_host()) {
    return std::unexpected(std::string(https_required_text));
  }
  target.set_path_to_root();
  target.clear_query();
  target.clear_fragment();
  return target;
}

std::expected<TargetDerivatives, std::string> derive_from_target(const url::Url& target) {
  if (!target.has_host()) return std::unexpected(std::string(no_host_text));
  return TargetDerivatives{target, target.href(), std::string(target.hostname()), target.origin()};
}

}  // namespace zelvara::core
