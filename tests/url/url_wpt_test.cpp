// The web-platform-tests URL tables, one named GoogleTest case per row.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "url/idna.h"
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

// Rows that an older ICU cannot pass: its IDNA table is older than the one the URL tables were
// made from. Each names the first ICU release that passes it and the outcome an older one still
// produces, so the test notices when the row starts passing (or fails differently) there. With
// the ICU release named or a later one the row is checked like any other.
struct KnownFailure {
  std::string_view file;
  std::size_t index;
  int fixed_in_icu;
  std::string_view outcome;
  std::string_view reason;
};

// The IDNA mapping table comes with ICU: Unicode 15.0 in ICU 72 (Debian 12), 15.1 in ICU 74,
// 16.0 in ICU 76 (Debian 13), 17.0 in ICU 78.
constexpr std::string_view kSharpS =
    "U+1E9E maps to \"ss\" before Unicode 15.1's IDNA table (ICU 74) and to U+00DF from then on";
constexpr int kIcuOfUnicode15_1 = 74;
constexpr std::string_view kUnicode16 =
    "a code point that IDNA tables before Unicode 16.0's (ICU 76) disallow and later ones map "
    "or ignore";
constexpr int kIcuOfUnicode16 = 76;
constexpr std::string_view kUnicode17 =
    "an ideograph first assigned in Unicode 17.0 (ICU 78), unassigned and so disallowed before";
constexpr int kIcuOfUnicode17 = 78;
constexpr std::string_view kInvalid = "failure: invalid international domain name";

constexpr KnownFailure kKnownFailures[] = {
    {"toascii.json", 65, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"toascii.json", 73, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"toascii.json", 80, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"toascii.json", 81, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"toascii.json", 82, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"toascii.json", 86, kIcuOfUnicode15_1, "https://ss.com/x", kSharpS},
    {"toascii.json", 87, kIcuOfUnicode15_1, "https://ss.foo.com/x", kSharpS},
    {"IdnaTestV2.json", 66, kIcuOfUnicode15_1, "https://fass.de/x", kSharpS},
    {"IdnaTestV2.json", 67, kIcuOfUnicode15_1, "https://fass.de/x", kSharpS},
    {"IdnaTestV2.json", 357, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 398, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 399, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 525, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 526, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 528, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 532, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 535, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 538, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 661, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 662, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 664, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 666, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 669, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 670, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 674, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 676, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 951, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 952, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 956, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1072, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1073, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1172, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1173, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1280, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1281, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1282, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1283, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1338, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1339, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1380, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1381, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1397, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1398, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1559, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1561, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1563, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1714, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1715, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1760, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1761, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1773, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1775, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1780, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1793, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1794, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1825, kIcuOfUnicode17, kInvalid, kUnicode17},
    {"IdnaTestV2.json", 1828, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1829, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1832, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1833, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1836, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1837, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1841, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1842, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1843, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1844, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1914, kIcuOfUnicode17, kInvalid, kUnicode17},
    {"IdnaTestV2.json", 1915, kIcuOfUnicode17, kInvalid, kUnicode17},
    {"IdnaTestV2.json", 1989, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 1993, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2031, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2337, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2338, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2435, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2528, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2529, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2577, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2579, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2581, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2584, kIcuOfUnicode16, kInvalid, kUnicode16},
    {"IdnaTestV2.json", 2585, kIcuOfUnicode16, kInvalid, kUnicode16},
};

// The known failure of a row with the ICU found at run time, if it has one.
const KnownFailure* known_failure(std::string_view file, std::size_t index) {
  for (const KnownFailure& k : kKnownFailures) {
    if (k.file == file && k.index == index && icu_major_version() < k.fixed_in_icu) return &k;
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
