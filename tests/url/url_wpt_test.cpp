// The web-platform-tests URL tables, one named GoogleTest case per row.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"
#include "wpt_data.h"

namespace zelvara::url {
namespace {

using nlohmann::json;
using testing_data::load_wpt_table;

struct Row {
  std::size_t index;  // position in the file, comments included, so it matches an editor
  json data;
};

void PrintTo(const Row& row, std::ostream* os) { *os << "row " << row.index; }

std::vector<Row> load_rows(const char* file) {
  const json all = load_wpt_table(std::string(ZELVARA_WPT_URL_DIR) + "/" + file);
  std::vector<Row> rows;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) rows.push_back({i, all[i]});
  }
  return rows;
}

// Shows control characters and non-ASCII bytes so that a failure names its exact input.
std::string escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7f || ch == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string row_name(const testing::TestParamInfo<Row>& info) {
  std::string name = "r" + std::to_string(info.param.index) + "_";
  const std::string input = info.param.data.at("input").get<std::string>();
  for (char ch : input.substr(0, 40)) {
    const auto b = static_cast<unsigned char>(ch);
    name += (b < 0x80 && std::isalnum(b)) ? ch : '_';
  }
  return name;
}

// The outcome of a parse as one comparable text: the href, or the failure.
std::string outcome(const std::expected<Url, ParseError>& url) {
  return url ? url->href() : "failure: " + std::string(url.error().text());
}

// Rows that this build cannot pass. Each names the outcome it still produces, so the test
// notices when the row starts passing (or fails differently) and the entry must go.
struct KnownFailure {
  std::string_view file;
  std::size_t index;
  std::string_view outcome;
  std::string_view reason;
};

// Debian's ICU 72 carries the Unicode 15.0 IDNA mapping table; the host tables were made
// from a later one, in which these code points are mapped or valid.
constexpr std::string_view kLaterUnicode =
    "a code point that Unicode 15.0's IDNA table disallows (ICU 72) and a later one maps";
constexpr std::string_view kSharpS =
    "U+1E9E maps to \"ss\" in Unicode 15.0 (ICU 72) and to U+00DF from Unicode 15.1";

constexpr KnownFailure kKnownFailures[] = {
    {"toascii.json", 65, "failure: invalid international domain name", kLaterUnicode},
    {"toascii.json", 73, "failure: invalid international domain name", kLaterUnicode},
    {"toascii.json", 80, "failure: invalid international domain name", kLaterUnicode},
    {"toascii.json", 81, "failure: invalid international domain name", kLaterUnicode},
    {"toascii.json", 82, "failure: invalid international domain name", kLaterUnicode},
    {"toascii.json", 86, "https://ss.com/x", kSharpS},
    {"toascii.json", 87, "https://ss.foo.com/x", kSharpS},
    {"IdnaTestV2.json", 66, "https://fass.de/x", kSharpS},
    {"IdnaTestV2.json", 67, "https://fass.de/x", kSharpS},
    {"IdnaTestV2.json", 357, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 398, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 399, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 525, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 526, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 528, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 532, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 535, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 538, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 661, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 662, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 664, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 666, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 669, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 670, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 674, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 676, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 951, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 952, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 956, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1072, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1073, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1172, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1173, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1280, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1281, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1282, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1283, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1338, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1339, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1380, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1381, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1397, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1398, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1559, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1561, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1563, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1714, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1715, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1760, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1761, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1773, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1775, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1780, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1793, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1794, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1825, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1828, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1829, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1832, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1833, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1836, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1837, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1841, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1842, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1843, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1844, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1914, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1915, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1989, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 1993, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2031, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2337, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2338, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2435, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2528, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2529, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2577, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2579, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2581, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2584, "failure: invalid international domain name", kLaterUnicode},
    {"IdnaTestV2.json", 2585, "failure: invalid international domain name", kLaterUnicode},
};

const KnownFailure* known_failure(std::string_view file, std::size_t index) {
  for (const KnownFailure& k : kKnownFailures) {
    if (k.file == file && k.index == index) return &k;
  }
  return nullptr;
}

// Returns true when the row is a known failure and still behaves as recorded.
bool handled_as_known_failure(std::string_view file, const Row& row,
                              const std::expected<Url, ParseError>& url) {
  const KnownFailure* known = known_failure(file, row.index);
  if (known == nullptr) return false;
  EXPECT_EQ(outcome(url), known->outcome)
      << "known failure (" << known->reason << ") changed; update the table";
  return true;
}

class UrlTestData : public testing::TestWithParam<Row> {};

TEST_P(UrlTestData, MatchesExpectedComponents) {
  const json& row = GetParam().data;
  const std::string input = row.at("input").get<std::string>();
  const json& base_text = row.at("base");
  SCOPED_TRACE(
      "input \"" + escaped(input) + "\" base " +
      (base_text.is_null() ? "null" : "\"" + escaped(base_text.get<std::string>()) + "\""));

  std::expected<Url, ParseError> url = std::unexpected(ParseError{ParseErrorKind::invalid_scheme});
  if (base_text.is_null()) {
    url = Url::parse(input);
  } else {
    const auto base = Url::parse(base_text.get<std::string>());
    url = base ? Url::parse(input, &*base) : std::unexpected(base.error());
  }
  if (handled_as_known_failure("urltestdata.json", GetParam(), url)) return;

  if (row.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << escaped(url->href());
    return;
  }
  ASSERT_TRUE(url.has_value()) << "failed: " << url.error().text();
  EXPECT_EQ(url->href(), row.at("href").get<std::string>());
  const auto expect_field = [&](const char* field, std::string_view actual) {
    if (row.contains(field)) {
      EXPECT_EQ(actual, row.at(field).get<std::string>()) << field;
    }
  };
  expect_field("protocol", url->protocol());
  expect_field("username", url->username());
  expect_field("password", url->password());
  expect_field("host", url->host());
  expect_field("hostname", url->hostname());
  expect_field("port", url->port());
  expect_field("pathname", url->pathname());
  expect_field("search", url->search());
  expect_field("hash", url->hash());
  expect_field("origin", url->origin());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(load_rows("urltestdata.json")),
                         row_name);

// Both host tables go through the whole parser as the host of an https URL, the way the
// web-platform-tests harness feeds them to the URL constructor.
void check_host_row(std::string_view file, const Row& param) {
  const json& row = param.data;
  const std::string input = row.at("input").get<std::string>();
  SCOPED_TRACE("host input \"" + escaped(input) + "\"");
  const auto url = Url::parse("https://" + input + "/x");
  if (handled_as_known_failure(file, param, url)) return;
  if (row.at("output").is_null()) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << escaped(url->href());
    return;
  }
  const std::string output = row.at("output").get<std::string>();
  ASSERT_TRUE(url.has_value()) << "failed: " << url.error().text();
  EXPECT_EQ(url->host(), output);
  EXPECT_EQ(url->hostname(), output);
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + output + "/x");
}

class ToAscii : public testing::TestWithParam<Row> {};
TEST_P(ToAscii, HostMatches) { check_host_row("toascii.json", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, testing::ValuesIn(load_rows("toascii.json")), row_name);

// IdnaTestV2.json is already reduced by its generator to what a URL parser's domain to ASCII
// covers (no STD3 rules, no rows that look like IPv4). Only the input and output columns are
// used; the comment column names the UTS #46 error codes and adds nothing to check. The row
// with the empty input is skipped: an empty host is not a domain in a URL at all.
std::vector<Row> idna_rows() {
  std::vector<Row> rows = load_rows("IdnaTestV2.json");
  std::erase_if(rows, [](const Row& r) { return r.data.at("input").get<std::string>().empty(); });
  return rows;
}

class IdnaTestV2 : public testing::TestWithParam<Row> {};
TEST_P(IdnaTestV2, HostMatches) { check_host_row("IdnaTestV2.json", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Wpt, IdnaTestV2, testing::ValuesIn(idna_rows()), row_name);

}  // namespace
}  // namespace zelvara::url
