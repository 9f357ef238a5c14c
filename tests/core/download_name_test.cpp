/*
 * Checks how a suggested download name becomes a usable file name, in three stages: cleaning the
 * text, adding a number, and choosing the first name that is not taken. The first two are driven
 * by tables, with the byte limit checked on each row besides the exact text. The last stage gets a
 * callback that says which names exist, so no real directory is involved.
 */
#include "core/download_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zelvara::core {
namespace {

struct NameCase {
  const char* name;
  std::string suggested;
  // The limit counts bytes, not characters: with 8 bytes and ".txt" kept, 4 remain for the stem,
  // which is two Cyrillic letters.
  std::size_t max_bytes;
  std::string expected;
};

class SanitizeDownloadName : public testing::TestWithParam<NameCase> {};

TEST_P(SanitizeDownloadName, Table) {
  const NameCase& c = GetParam();
  const std::string result = sanitize_download_name(c.suggested, c.max_bytes);
  EXPECT_EQ(result, c.expected);
  EXPECT_LE(result.size(), c.max_bytes);
}

// Longer than any limit in the tables, so it is always cut. It must be defined before the table
// that uses it, since objects in one source file are initialised in order.
const std::string long_stem(300, 'a');
// "я" is two bytes: a cut must never split it.
const std::string cyrillic(150, 'x');

// Some literals are split after a hex escape because a following letter such as b or f would be
// read as part of it. Invalid UTF-8 gives one underscore for each byte, while control and
// direction characters vanish. Trimming is also needed after the cut: "ab. cd.pdf" at 7 bytes
// leaves "ab." for the stem, and its dot goes, giving "ab.pdf".
const NameCase sanitize_cases[] = {
    {"Plain", "report.pdf", 255, "report.pdf"},
    {"Unicode", "отчёт за май.pdf", 255, "отчёт за май.pdf"},
    // Directory parts: only the last segment, whichever separator.
    {"ParentDirectories", "../../.bashrc", 255, "bashrc"},
    {"AbsolutePath", "/etc/passwd", 255, "passwd"},
    {"BackslashPath", "..\\..\\Windows\\evil.exe", 255, "evil.exe"},
    {"TrailingSlash", "folder/name/", 255, "name"},
    {"OnlySlashes", "///", 255, "download"},
    {"DotDot", "..", 255, "download"},
    // Hidden files and the blanks around names.
    {"LeadingDots", "...hidden.txt", 255, "hidden.txt"},
    {"LeadingBlanks", "  . report.pdf", 255, "report.pdf"},
    {"TrailingDotsAndBlanks", "report.pdf. . ", 255, "report.pdf"},
    // Control characters and names that read as something else.
    {"ControlCharacters", std::string("re\x01po\x1frt\x7f.pdf"), 255, "report.pdf"},
    {"NewlineAndTab", "a\nb\tc.txt", 255, "abc.txt"},
    {"NulInside", std::string("safe\0.exe", 9), 255, "safe.exe"},
    {"C1Control",
     "a\xc2\x85"
     "b.txt",
     255, "ab.txt"},
    {"RightToLeftOverride",
     "invoice\xe2\x80\xae"
     "fdp.exe",
     255, "invoicefdp.exe"},
    {"IsolatesAndMarks", "\xe2\x81\xa6x\xe2\x80\x8f.txt\xe2\x81\xa9", 255, "x.txt"},
    {"ByteOrderMark", "\xef\xbb\xbfnotes.txt", 255, "notes.txt"},
    {"InvalidUtf8", "bad\xff\xfename.txt", 255, "bad__name.txt"},
    {"Overlong",
     "a\xc0\xaf"
     "b",
     255, "a__b"},
    {"EncodedSurrogate",
     "a\xed\xa0\x80"
     "b",
     255, "a___b"},
    {"OnlyControls", "\x01\x02", 255, "download"},
    {"Empty", "", 255, "download"},
    // Length: cut to the limit, the extension kept, never inside a character.
    {"LongKeepsExtension", long_stem + ".pdf", 255, std::string(251, 'a') + ".pdf"},
    {"LongKeepsTarExtension", long_stem + ".tar.gz", 100, std::string(93, 'a') + ".tar.gz"},
    {"LongNoExtension", long_stem, 255, std::string(255, 'a')},
    {"LongCyrillic", "я" + cyrillic + "я", 20, "я" + std::string(18, 'x')},
    {"CutAtCharacterBoundary", "яяяяя.txt", 8, "яя.txt"},
    {"LongExtensionIsName", "a." + std::string(40, 'b'), 20, "a." + std::string(18, 'b')},
    {"CutLeavesTrailingDot", "ab. cd.pdf", 7, "ab.pdf"},
};

// The row's name becomes part of the test's name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SanitizeDownloadName, testing::ValuesIn(sanitize_cases),
                         [](const testing::TestParamInfo<NameCase>& row) {
                           return row.param.name;
                         });

struct NumberCase {
  const char* name;
  std::string base;
  unsigned number;
  std::size_t max_bytes;
  std::string expected;
};

class NumberedDownloadName : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberedDownloadName, Table) {
  const NumberCase& c = GetParam();
  const std::string result = numbered_download_name(c.base, c.number, c.max_bytes);
  EXPECT_EQ(result, c.expected);
  EXPECT_LE(result.size(), c.max_bytes);
}

// The number goes before the extension, and the stem pays for it: " (1).pdf" takes 8 of 255 bytes,
// leaving 247. If the extension does not fit either, it is treated as part of the name: with a
// limit of 12, " (3)" leaves 8 bytes, "a.bbbbbb".
const NumberCase number_cases[] = {
    {"Zero", "report.pdf", 0, 255, "report.pdf"},
    {"First", "report.pdf", 1, 255, "report (1).pdf"},
    {"Twelfth", "report.pdf", 12, 255, "report (12).pdf"},
    {"NoExtension", "README", 2, 255, "README (2)"},
    {"TarArchive", "backup.tar.gz", 1, 255, "backup (1).tar.gz"},
    {"DotInName", "v1.2 notes.txt", 1, 255, "v1.2 notes (1).txt"},
    {"ShortensStem", std::string(251, 'a') + ".pdf", 1, 255, std::string(247, 'a') + " (1).pdf"},
    {"ShortensAtCharacter", "яяяя.txt", 1, 14, "яяя (1).txt"},
    {"NoRoomForExtension", "a." + std::string(10, 'b'), 3, 12, "a.bbbbbb (3)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NumberedDownloadName, testing::ValuesIn(number_cases),
                         [](const testing::TestParamInfo<NumberCase>& row) {
                           return row.param.name;
                         });

TEST(ChooseDownloadName, SkipsTakenNamesInOrder) {
  // The gap at 2 shows that the first free number wins, not the one after the highest.
  const std::set<std::string> existing = {"report.pdf", "report (1).pdf", "report (3).pdf"};
  const auto taken = [&](std::string_view name) { return existing.contains(std::string(name)); };
  EXPECT_EQ(choose_download_name("../report.pdf", 255, taken), "report (2).pdf");
  EXPECT_EQ(choose_download_name("other.pdf", 255, taken), "other.pdf");
}

TEST(ChooseDownloadName, FailsWhenEveryNameIsTaken) {
  // With a callback that never finds a free name, the search has to end by itself and report the
  // name it was trying.
  const auto choice = choose_download_name("x", 255, [](std::string_view) { return true; });
  ASSERT_FALSE(choice);
  EXPECT_NE(choice.error().find("\"x\""), std::string::npos) << choice.error();
}

}  // namespace
}  // namespace zelvara::core
