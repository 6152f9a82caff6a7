/*
 * Checks parseOptions, parseInteger and usageText by their results: a CLIError, or a variant that
 * holds either Options or PrintAndExit. Rejected command lines go through errorOf, which turns the
 * exception into its message so that one table can compare exact texts. The help and version tests
 * write a command line as one string and cut it with split; the other parser tests pass their
 * words directly, since split can't yield an empty word or one with a space. The layout of the
 * usage text has its own test, because the help tests compare it only with usageText's own result.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessaline {
namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The kind is checked here, so each rejected row also requires a usage error. An exception of
// another type isn't caught and fails the calling test.
std::string errorOf(const std::vector<std::string>& arguments) {
  try {
    parseOptions(arguments);
  } catch (const CLIError& error) {
    EXPECT_EQ(error.kind(), CLIError::Kind::usage);
    return error.errorDescription();
  }
  // Matches no message in the table, so a command line accepted by mistake fails its row.
  return "(no error)";
}

struct RejectedCase {
  std::vector<std::string> arguments;
  std::string message;
};

class RejectedCommandLine : public ::testing::TestWithParam<RejectedCase> {};

// The brackets make empty words and stray spaces visible when a row fails.
void PrintTo(const RejectedCase& c, std::ostream* out) {
  for (const auto& argument : c.arguments) *out << '[' << argument << "] ";
}

TEST_P(RejectedCommandLine, ThrowsUsageWithExactMessage) {
  EXPECT_EQ(errorOf(GetParam().arguments), GetParam().message);
}

// Numbers just outside the limits (0 and 101, 31 and 20001) are refused, and text that is no
// integer gets the same message as one out of range. An unknown format is quoted after
// lower-casing, so U+0130 comes back as two code points, i and U+0307, and the byte FF as U+FFFD.
// A suffix is judged as soon as it is read: a/b fails even though a later --suffix would replace
// it. The first word is taken as the command even when it looks like an option, as --json does.
INSTANTIATE_TEST_SUITE_P(
    Parser, RejectedCommandLine,
    ::testing::Values(
        RejectedCase{{"compress"}, "Add at least one image or folder."},
        RejectedCase{{"compress", "a.jpg", "--out"}, "Missing value for --out."},
        RejectedCase{{"compress", "a.jpg", "--quality"}, "Missing value for --quality."},
        RejectedCase{{"compress", "a.jpg", "--format", "jpg"}, "Unknown format 'jpg'. Use jpeg, png or heic."},
        RejectedCase{{"compress", "a.jpg", "--format", "TIFF"}, "Unknown format 'tiff'. Use jpeg, png or heic."},
        RejectedCase{{"compress", "a.jpg", "--quality", "0"}, "--quality must be between 1 and 100."},
        RejectedCase{{"compress", "a.jpg", "--quality", "101"}, "--quality must be between 1 and 100."},
        RejectedCase{{"compress", "a.jpg", "--quality", "7.5"}, "--quality must be between 1 and 100."},
        RejectedCase{{"compress", "a.jpg", "--quality", " 70"}, "--quality must be between 1 and 100."},
        RejectedCase{{"compress", "a.jpg", "--format", "PN\u011E"},
                     "Unknown format 'pn\u011F'. Use jpeg, png or heic."},
        RejectedCase{{"compress", "a.jpg", "--format", "\u0130"}, "Unknown format 'i\u0307'. Use jpeg, png or heic."},
        RejectedCase{{"compress", "a.jpg", "--format", "\xFFPNG"},
                     "Unknown format '\uFFFDpng'. Use jpeg, png or heic."},
        RejectedCase{{"compress", "a.jpg", "--suffix", "/../../escaped"}, "--suffix can't contain '/'."},
        RejectedCase{{"compress", "a.jpg", "--suffix", "a/b", "--suffix", "ok"}, "--suffix can't contain '/'."},
        RejectedCase{{"compress", "a.jpg", "--max", "31"}, "--max must be between 32 and 20000 pixels."},
        RejectedCase{{"compress", "a.jpg", "--max", "20001"}, "--max must be between 32 and 20000 pixels."},
        RejectedCase{{"compress", "a.jpg", "-"}, "Unknown option '-'. Run tessaline --help."},
        RejectedCase{{"compress", "a.jpg", "--"}, "Unknown option '--'. Run tessaline --help."},
        RejectedCase{{"compress", "a.jpg", "--JSON"}, "Unknown option '--JSON'. Run tessaline --help."},
        RejectedCase{{"compress", "a.jpg", "--out=x"}, "Unknown option '--out=x'. Run tessaline --help."},
        RejectedCase{{"resize", "a.jpg"}, "Unknown command 'resize'. Run tessaline --help."},
        RejectedCase{{"Compress", "a.jpg"}, "Unknown command 'Compress'. Run tessaline --help."},
        // Options are judged in scan order, before the command word; the
        // command word before the emptiness of the inputs.
        RejectedCase{{"resize", "a.jpg", "--quality", "0"}, "--quality must be between 1 and 100."},
        RejectedCase{{"compress", "--quality", "0", "--max", "1"}, "--quality must be between 1 and 100."},
        RejectedCase{{"resize"}, "Unknown command 'resize'. Run tessaline --help."},
        RejectedCase{{"--json", "a.jpg"}, "Unknown command '--json'. Run tessaline --help."}));

struct IntegerCase {
  std::string text;
  std::optional<std::int64_t> value;
};

class IntegerRule : public ::testing::TestWithParam<IntegerCase> {};

void PrintTo(const IntegerCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

TEST_P(IntegerRule, ReadsOnlySignedAsciiDigitsThatFit) { EXPECT_EQ(parseInteger(GetParam().text), GetParam().value); }

// The largest and smallest 64-bit values are read, and one past the largest gives no value instead
// of wrapping round. A sign needs digits after it, and only one sign is allowed. Leading zeros
// don't change the base: 070 is 70.
INSTANTIATE_TEST_SUITE_P(
    Parser, IntegerRule,
    ::testing::Values(IntegerCase{"70", 70}, IntegerCase{"+70", 70}, IntegerCase{"070", 70}, IntegerCase{"-5", -5},
                      IntegerCase{"0", 0}, IntegerCase{"9223372036854775807", INT64_MAX},
                      IntegerCase{"-9223372036854775808", INT64_MIN}, IntegerCase{"9223372036854775808", std::nullopt},
                      IntegerCase{"99999999999999999999", std::nullopt}, IntegerCase{"", std::nullopt},
                      IntegerCase{"+", std::nullopt}, IntegerCase{"-", std::nullopt}, IntegerCase{"7.5", std::nullopt},
                      IntegerCase{" 70", std::nullopt}, IntegerCase{"70 ", std::nullopt},
                      IntegerCase{"0x10", std::nullopt}, IntegerCase{"+-1", std::nullopt},
                      IntegerCase{"\xd9\xa7", std::nullopt}, IntegerCase{"1e3", std::nullopt}));

TEST(Parser, HelpAnywhereWinsOverVersionAndErrors) {
  // The empty string splits into no words at all, so a run without arguments shows the help. In
  // the third line -h stands where the value of --suffix belongs and still wins.
  for (const std::string line : {"", "--version --help", "compress a.jpg --suffix -h", "help", "help --version", "-h",
                                 "compress a.jpg --quality 0 --help", "resize --help"}) {
    const auto parsed = parseOptions(split(line));
    ASSERT_TRUE(std::holds_alternative<PrintAndExit>(parsed)) << line;
    EXPECT_EQ(std::get<PrintAndExit>(parsed).text, usageText()) << line;
  }
}

TEST(Parser, VersionLineEndsParsing) {
  // The last line has an unknown command and a quality out of range, yet neither error is reported
  // once -v is present.
  for (const std::string line : {"--version", "compress a.jpg -v", "resize --quality 0 -v"}) {
    const auto parsed = parseOptions(split(line));
    ASSERT_TRUE(std::holds_alternative<PrintAndExit>(parsed)) << line;
    EXPECT_EQ(std::get<PrintAndExit>(parsed).text, "tessaline 1.0.0\n") << line;
  }
}

TEST(Parser, ReadsEveryOptionAndKeepsInputOrder) {
  // The second --quality replaces the first, so 100 wins over +50. An empty word and a later help
  // are kept as inputs, since help is a command only as the first word. The format is matched
  // without regard to case, and ~ is stored as typed.
  const auto parsed =
      parseOptions({"batch",     "one",     "--out",       "~/web", "two",      "--format",  "WEBP",
                    "--quality", "+50",     "--max",       "32",    "--suffix", "-small",    "--overwrite",
                    "--json",    "--quiet", "--recursive", "",      "help",     "--quality", "100"});
  const auto& options = std::get<Options>(parsed);
  EXPECT_EQ(options.command, "batch");
  EXPECT_EQ(options.inputs, (std::vector<std::string>{"one", "two", "", "help"}));
  EXPECT_EQ(options.outputDirectory, "~/web");
  EXPECT_EQ(options.format, OutputFormat::webp);
  EXPECT_EQ(options.quality, 100);
  EXPECT_EQ(options.maxDimension, 32);
  EXPECT_EQ(options.suffix, "-small");
  EXPECT_TRUE(options.overwrite && options.json && options.quiet);
}

TEST(Parser, DefaultsWhenNoOptionIsGiven) {
  const auto parsed = parseOptions({"compress", "a.jpg"});
  const auto& options = std::get<Options>(parsed);
  EXPECT_EQ(options.format, OutputFormat::jpeg);
  EXPECT_EQ(options.quality, 70);
  EXPECT_FALSE(options.maxDimension.has_value());
  EXPECT_FALSE(options.outputDirectory.has_value());
  EXPECT_EQ(options.suffix, "-tessaline");
  EXPECT_FALSE(options.overwrite || options.json || options.quiet);
}

TEST(Parser, AValueMayLookLikeAnOption) {
  // An option that takes a value consumes the next word whatever it looks like, so --json becomes
  // the suffix and doesn't switch JSON on. A lone - is accepted here, though it is an unknown
  // option elsewhere.
  const auto parsed = parseOptions({"compress", "a.jpg", "--suffix", "--json", "--out", "-"});
  const auto& options = std::get<Options>(parsed);
  EXPECT_EQ(options.suffix, "--json");
  EXPECT_EQ(options.outputDirectory, "-");
  EXPECT_FALSE(options.json);
}

TEST(UsageText, OptionDescriptionsStartAtColumn24AndTextEndsWithOneLineFeed) {
  const std::string text = usageText();
  ASSERT_TRUE(text.starts_with("tessaline 1.0.0 \xE2\x80\x94 command-line batch compression for macOS\n\nUSAGE\n"));
  ASSERT_TRUE(text.ends_with("--out ~/Desktop/optimized --json\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  std::istringstream lines(text);
  int optionLines = 0;
  bool inOptions = false;
  // Looks only at the lines between the OPTIONS heading and the next empty line. Index 23 is
  // column 24, where the description must start, with columns 22 and 23 left blank before it.
  for (std::string line; std::getline(lines, line);) {
    if (line == "OPTIONS")
      inOptions = true;
    else if (line.empty())
      inOptions = false;
    else if (inOptions) {
      ++optionLines;
      EXPECT_EQ(line.substr(0, 2), "  ") << line;
      EXPECT_NE(line[23], ' ') << line;
      EXPECT_EQ(line.substr(21, 2), "  ") << line;
    }
  }
  // These totals change whenever a line is added to the usage text, and a description wrapped onto
  // a second line would count as another option line.
  EXPECT_EQ(optionLines, 9);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
}

}  // namespace
}  // namespace tessaline
