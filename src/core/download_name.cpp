#include "core/download_name.h"

#include <cstdint>

namespace zelvara::core {
namespace {

// The highest " (n)" tried before giving up: far more files of one name than anyone keeps.
constexpr unsigned max_number = 9999;
// A longer "extension" is more likely part of the name ("notes.from the meeting").
constexpr std::size_t max_extension_bytes = 16;

// Decodes one UTF-8 sequence at `text[at]`; returns the code point and its length, or length 0
// for an invalid sequence (overlong, surrogate, above U+10FFFF, truncated).
struct Decoded {
  std::uint32_t code_point = 0;
  std::size_t length = 0;
};

Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t code_point = 0;
  std::uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1Fu;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0Fu;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07u;
    minimum = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {};
  }
  return {code_point, length};
}

// Control characters, and the format characters that make a name read differently from what it
// is ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool is_removed(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
         c == 0x2029 || c == 0xFEFF;
}

bool is_trimmed(char c) { return c == '.' || c == ' ' || c == '\t'; }

// The longest prefix of `text` of at most `max_bytes` that ends at a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The position of the extension's dot in a sanitised name, or npos. "a.tar.gz" keeps ".tar.gz"
// together; a dot at the start is no extension.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > max_extension_bytes) {
    return std::string_view::npos;
  }
  const std::size_t tar = dot >= 4 ? dot - 4 : std::string_view::npos;
  if (tar != std::string_view::npos && tar > 0 && name.substr(tar, 4) == ".tar") return tar;
  return dot;
}

// Cuts `stem` so that stem + suffix fits `max_bytes`, trimming what the cut leaves at its end.
std::string fit(std::string_view stem, std::string_view suffix, std::size_t max_bytes) {
  if (suffix.size() >= max_bytes) return std::string(cut_utf8(suffix, max_bytes));
  std::string_view kept = cut_utf8(stem, max_bytes - suffix.size());
  while (!kept.empty() && is_trimmed(kept.back())) kept.remove_suffix(1);
  return std::string(kept) + std::string(suffix);
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested, std::size_t max_bytes) {
  // Only the last path segment that has something in it.
  std::string_view segment = suggested;
  while (!segment.empty() && (segment.back() == '/' || segment.back() == '\\')) {
    segment.remove_suffix(1);
  }
  if (const std::size_t slash = segment.find_last_of("/\\"); slash != std::string_view::npos) {
    segment.remove_prefix(slash + 1);
  }

  std::string clean;
  clean.reserve(segment.size());
  for (std::size_t at = 0; at < segment.size();) {
    const Decoded d = decode(segment, at);
    if (d.length == 0) {
      clean += '_';
      ++at;
      continue;
    }
    if (!is_removed(d.code_point)) clean.append(segment.substr(at, d.length));
    at += d.length;
  }

  std::string_view name = clean;
  while (!name.empty() && is_trimmed(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_trimmed(name.back())) name.remove_suffix(1);
  if (name.empty()) name = fallback_download_name;

  if (name.size() <= max_bytes) return std::string(name);
  const std::size_t dot = extension_start(name);
  std::string shortened = dot == std::string_view::npos
                              ? fit(name, {}, max_bytes)
                              : fit(name.substr(0, dot), name.substr(dot), max_bytes);
  // An extension longer than the whole limit leaves nothing of the stem: cut the name plainly.
  if (shortened.empty() || shortened.front() == '.') shortened = fit(name, {}, max_bytes);
  return shortened.empty() ? std::string(fallback_download_name) : shortened;
}

std::string numbered_download_name(std::string_view name, unsigned number, std::size_t max_bytes) {
  if (number == 0) return std::string(name);
  const std::string mark = " (" + std::to_string(number) + ")";
  std::size_t dot = extension_start(name);
  // With no room for the stem the extension goes rather than the number.
  if (dot != std::string_view::npos && mark.size() + (name.size() - dot) >= max_bytes) {
    dot = std::string_view::npos;
  }
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  return fit(stem, mark + std::string(extension), max_bytes);
}

std::expected<std::string, std::string> choose_download_name(
    std::string_view suggested, std::size_t max_bytes,
    const std::function<bool(std::string_view name)>& taken) {
  const std::string name = sanitize_download_name(suggested, max_bytes);
  for (unsigned number = 0; number <= max_number; ++number) {
    std::string candidate = numbered_download_name(name, number, max_bytes);
    if (!taken(candidate)) return candidate;
  }
  return std::unexpected("every name for \"" + name + "\" is taken");
}

}  // namespace zelvara::core
