// A URL parser that follows the WHATWG URL Standard (https://url.spec.whatwg.org/).
//
// This parser is the only authority on URLs in the program: the navigation decision, the
// target URL and the page-script composition all read URLs through it, never through string
// prefixes. Absent and empty components are different things (an absent query is not "?").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelvara::url {

enum class ParseErrorKind {
  relative_url_without_base,
  relative_url_with_opaque_base,  // only a fragment resolves against "mailto:x" or "data:,"
  empty_host,
  invalid_port,
  invalid_ipv4,
  invalid_ipv6,
  invalid_domain_character,
  invalid_international_domain_name,
  invalid_credentials,   // user information without a host
  missing_host,          // special URL that needs a host and has none
  invalid_host,          // opaque host with a forbidden code point
  invalid_scheme,
};

struct ParseError {
  ParseErrorKind kind;
  // The short human-readable text, such as "relative URL without a base".
  std::string_view text() const noexcept;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

std::string_view to_text(ParseErrorKind kind) noexcept;

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

class Url {
 public:
  // The basic URL parser with no URL and no state override. `input` is UTF-8; invalid UTF-8
  // sequences are treated as U+FFFD, as a browser decoding the text would.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // The URL serializer (the href getter).
  const std::string& href() const noexcept { return serialized_; }

  // Scheme without the trailing colon, always lower case ("https").
  std::string_view scheme() const noexcept;

  // The getters of the URL Standard's URL class.
  std::string protocol() const;  // "https:"
  std::string_view username() const noexcept;
  std::string_view password() const noexcept;
  std::string host() const;      // hostname plus ":" port when a port is set
  std::string_view hostname() const noexcept;  // serialised host, "" when absent
  std::string_view port() const noexcept;      // "" when absent
  std::string pathname() const;
  std::string search() const;  // "" when the query is absent or empty, else "?" + query
  std::string hash() const;    // "" when the fragment is absent or empty, else "#" + fragment
  std::string origin() const;  // "null" for opaque origins

  bool has_host() const noexcept;  // the host is not null (it may be the empty host)
  HostKind host_kind() const noexcept { return host_kind_; }
  bool has_opaque_path() const noexcept { return opaque_path_; }
  std::optional<std::uint16_t> port_number() const noexcept { return port_; }
  bool has_query() const noexcept { return query_.has_value(); }
  bool has_fragment() const noexcept { return fragment_.has_value(); }

  // Setters used to normalise a URL: path becomes "/" (not for opaque paths), query and
  // fragment become absent.
  void set_path_to_root();
  void clear_query();
  void clear_fragment();

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href() == b.href(); }

 private:
  // The parser fills these; the serialisation is cached in serialized_.
  friend class Parser;
  void reserialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;  // serialised host, valid when host_kind_ != none
  HostKind host_kind_ = HostKind::none;
  std::optional<std::uint16_t> port_;
  std::string path_;  // serialised path: "/a/b" for list paths, the opaque text otherwise
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string serialized_;
  std::string port_text_;  // decimal port, empty when absent; filled by reserialize()
};

}  // namespace zelvara::url
