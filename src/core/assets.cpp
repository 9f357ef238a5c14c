/*
 * Answers a request for a local page or file from a table of Brotli-compressed entries.
 * serve_asset turns the request path into a table key, tries it and a few variants by binary
 * search, decompresses the entry that matches and takes the content type from that entry's path,
 * not from the request. HTML answers also get the configured policy, extended with the table's
 * hashes. preconnect_link then works on the finished response, whose path tells it which entry
 * answered. Nothing is kept between calls, and failures come back as error texts.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace zelvara::core {

namespace {

std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  const std::string_view extension = extension_of(path);
  for (const auto& [ext, type] : types) {
    if (iequals(ext, extension)) return type;
  }
  // Reached for an unknown extension and for a path without one.
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The table key that a request path names: the query and fragment dropped, percent-escapes
// decoded, backslashes taken as slashes, empty and "." segments dropped, and ".." resolved
// without ever climbing above the root. The result always starts with "/".
std::string normalize_request_path(std::string_view request) {
  request = request.substr(0, request.find_first_of("?#"));

  std::string decoded;
  decoded.reserve(request.size());
  for (std::size_t i = 0; i < request.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off "%4" or a malformed "%zz" stays as
    // written. "%2e" gives 2 * 16 + 14 = 46, a dot. Decoding comes before the split into segments
    // so that "%2e%2e" is resolved like ".."; it runs once, so "%252e" ends as the literal "%2e".
    if (request[i] == '%' && i + 2 < request.size()) {
      const int high = hex_value(request[i + 1]);
      const int low = hex_value(request[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += request[i];
  }
  // An escaped backslash is a separator too, as the engines treat a literal one.
  std::ranges::replace(decoded, '\\', '/');

  // The segments are views into decoded, which must not change from here until the path is joined.
  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // With nothing left to drop, ".." is ignored: "/a/../../b" becomes "/b".
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }

  std::string path;
  for (const auto segment : segments) {
    path += '/';
    path += segment;
  }
  return path.empty() ? std::string("/") : path;
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  // The binary search relies on the entries being sorted by path in plain byte order; in an
  // unsorted table it could miss a key that is there.
  const auto it = std::ranges::lower_bound(table.entries, key, {}, &AssetEntry::path);
  return it != table.entries.end() && it->path == key ? &*it : nullptr;
}

// Lets unique_ptr free the decoder on each of the early error returns below.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

std::expected<std::string, std::string> decompress(const AssetEntry& entry) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state)
    return std::unexpected("cannot create a Brotli decoder for " + std::string(entry.path));

  // The buffer has exactly the stored size, so one call must finish the stream. The decoder lowers
  // both available counts as it goes, and they are checked afterwards.
  std::string body(entry.decoded_size, '\0');
  std::size_t available_in = entry.brotli.size();
  const std::uint8_t* next_in = entry.brotli.data();
  std::size_t available_out = body.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(body.data());
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);

  const std::string name(entry.path);
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return std::unexpected(name + " decodes to more than its stored size");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return std::unexpected(name + " is truncated");
    case BROTLI_DECODER_RESULT_ERROR:
    default:
      return std::unexpected(name + " does not decode: " +
                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
  // Success means only that the stream ended. Unused room would leave zero bytes at the end of the
  // body, and unread input means that the entry holds more than one stream.
  if (available_out != 0) return std::unexpected(name + " decodes to less than its stored size");
  if (available_in != 0) return std::unexpected(name + " has data after its end");
  return body;
}

// Appends each hash source to the directive of its kind, after the sources already there; a
// directive that the policy lacks is added at the end.
std::string policy_with_hashes(std::string_view policy, const std::vector<HashSource>& hashes) {
  struct Directive {
    std::string name;
    std::string text;
  };
  std::vector<Directive> directives;
  std::string_view rest = policy;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    std::string_view part = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    const auto first = part.find_first_not_of(" \t\n\f\r");
    // Skips blank parts, such as the one between two semicolons.
    if (first == std::string_view::npos) continue;
    part = part.substr(first, part.find_last_not_of(" \t\n\f\r") - first + 1);
    directives.push_back(
        {std::string(part.substr(0, part.find_first_of(" \t\n\f\r"))), std::string(part)});
  }
  for (const auto& hash : hashes) {
    const std::string_view name =
        hash.kind == HashSource::Kind::script ? "script-src" : "style-src";
    // Of two directives with the same name the first gets the hashes; browsers ignore the later
    // one.
    auto it =
        std::ranges::find_if(directives, [&](const Directive& d) { return iequals(d.name, name); });
    if (it == directives.end()) {
      directives.push_back({std::string(name), std::string(name)});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      it = std::prev(directives.end());
    }
    // With a script hash, "script-src 'self'" becomes "script-src 'self' 'sha256-…'".
    it->text += ' ';
    it->text += hash.source;
  }
  std::string header;
  for (const auto& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.text;
  }
  return header;
}

}  // namespace

std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table,
                                                      std::string_view request_path,
                                                      std::string_view policy) {
  const std::string path = normalize_request_path(request_path);
  // The root gets an empty base, otherwise its index candidate would be "//index.html". A request
  // for "/docs" tries "/docs", "/docs.html", "/docs/index.html" and last "/index.html".
  const std::string base = path == "/" ? std::string() : path;
  const std::array<std::string, 4> candidates{path, path + ".html", base + "/index.html",
                                              std::string(start_page_path)};
  const AssetEntry* entry = nullptr;
  for (const auto& candidate : candidates) {
    if ((entry = find_entry(table, candidate)) != nullptr) break;
  }
  // The start page is the last candidate, so this happens only when the table lacks it too.
  if (entry == nullptr) return std::unexpected("no asset for " + std::string(request_path));

  auto body = decompress(*entry);
  if (!body) return std::unexpected(std::move(body.error()));

  AssetResponse response{std::string(entry->path), std::string(content_type_for(entry->path)),
                         std::move(*body), std::nullopt};
  if (response.content_type == "text/html") {
    std::vector<HashSource> hashes(table.global_hashes.begin(), table.global_hashes.end());
    // The lookup uses the path of the entry that answered, so a start page served as the fallback
    // still gets its own hashes.
    const auto page = std::ranges::find(table.page_hashes, entry->path, &PageHashes::path);
    if (page != table.page_hashes.end())
      hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    response.content_security_policy = policy_with_hashes(policy, hashes);
  }
  return response;
}

std::optional<std::string> preconnect_link(const AssetResponse& response, std::string_view origin) {
  // The path is the answering entry's, so a fallback to the start page carries the link as well.
  if (response.path != start_page_path || origin.empty()) return std::nullopt;
  // A serialised origin is printable ASCII; anything else (or the brackets that end the
  // reference) would break the header.
  const bool fits = std::ranges::all_of(
      origin, [](char c) { return c > ' ' && c < 0x7F && c != '<' && c != '>'; });
  // Bytes from 0x80 up fail the test whether char is signed (negative, below the space) or
  // unsigned (above 0x7F).
  if (!fits) return std::nullopt;
  return "<" + std::string(origin) + ">; rel=preconnect";
}

}  // namespace zelvara::core
