// The option parser every `vardeo` command reads its command line with.
#include "hosts/cli/CliArgs.h"
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliUsageError.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// dpi and days share the prefix d, which the ambiguity case needs. dpi and printer carry the
// defaults Value returns when they are not given: 300 and Vardeo.
const std::vector<CliOption> kOptions = {
    {"color", nullptr, "colour", {}, "colour"},
    {"dpi", "N", "resolution", "300"},
    {"days", "N", "validity"},
    {"printer", "NAME", "printer", "Vardeo"},
};

// Splits on whitespace with no quoting, so an empty line gives no words at all, the "too few
// arguments" case.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

TEST(CliArgs, ReadsOptionsInEveryForm) {
    struct Case {
        const char* line;
        bool colour;
        const char* dpi;
        const char* printer;
        std::vector<std::string> operands;
    } cases[] = {
        {"a.pdf", false, "300", "Vardeo", {"a.pdf"}},
        {"--dpi 150 a.pdf", false, "150", "Vardeo", {"a.pdf"}},
        {"--dpi=150 a.pdf --colour", true, "150", "Vardeo", {"a.pdf"}},
        {"a.pdf --printer=Office b.pdf", false, "300", "Office", {"a.pdf", "b.pdf"}},
        {"--pr Office --co -", true, "300", "Office", {"-"}},
        {"--color -- --dpi -x", true, "300", "Vardeo", {"--dpi", "-x"}},
        {"--printer= a", false, "300", "", {"a"}},
    };
    for (const Case& c : cases) {
        // Each line is parsed with no operand limits given. The checks cover the flag, both valued
        // options, the operands in their order and that help was not asked for.
        CliArgs args = CliArgs::Parse(kOptions, Words(c.line));
        EXPECT_EQ(args.Has("color"), c.colour) << c.line;
        EXPECT_EQ(args.Value("dpi"), c.dpi) << c.line;
        EXPECT_EQ(args.Value("printer"), c.printer) << c.line;
        EXPECT_EQ(args.Operands(), c.operands) << c.line;
        EXPECT_FALSE(args.HelpWanted()) << c.line;
    }
    // Only one operand is given where two are required, yet no error is raised: --help is honoured
    // before the operand count is checked.
    EXPECT_TRUE(CliArgs::Parse(kOptions, {"x", "--help"}, 2, 2).HelpWanted());
}

TEST(CliArgs, RefusalsNameTheWordAtFault) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"--fast a", "--fast: unknown option"},
        {"-x a", "-x: unknown option"},
        {"a --dpi", "--dpi: wants a value (N)"},
        {"--color=yes a", "--color: takes no value"},
        {"--d 5 a", "--d: ambiguous, could be --dpi, --days"},
        {"--dpi 1 --dpi 2 a", "--dpi: is given more than once"},
        {"", "too few arguments"},
        {"a b c", "c: unexpected argument"},
    };
    for (const Case& c : cases) {
        try {
            // Allows one or two operands, so "" is too few and in "a b c" the third word is named.
            CliArgs::Parse(kOptions, Words(c.line), 1, 2);
            ADD_FAILURE() << c.line << ": accepted";
        } catch (const CliUsageError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.line;
        }
    }
}

TEST(CliArgs, NumbersAreDigitsWithinTheirRange) {
    for (const char* bad : {"--dpi=abc", "--dpi=-5", "--dpi=9", "--dpi=2401", "--dpi=+10",
                            "--dpi=1e3", "--dpi= 10", "--dpi=99999999999"}) {
        // Parse only stores the text; the range and digit rules apply when Number reads it. The
        // last value overflows any 32-bit int.
        CliArgs args = CliArgs::Parse(kOptions, {bad});
        EXPECT_THROW(args.Number("dpi", 10, 2400), CliUsageError) << bad;
    }
    EXPECT_EQ(CliArgs::Parse(kOptions, {"--dpi=2400"}).Number("dpi", 10, 2400), 2400);
    // With no --dpi, Number reads the default 300 and checks it against the same range.
    EXPECT_EQ(CliArgs::Parse(kOptions, {}).Number("dpi", 10, 2400), 300);
}

TEST(CliArgs, HelpTextFitsEightyColumns) {
    // 20 is the indent of continuation lines and 30 the columns already taken on the first line,
    // so the first line may hold at most kHelpColumns minus 30.
    std::string text = CliCommand::Wrap(
        "a long sentence of words that goes on and on past the end of one line of a "
        "terminal and has to be broken twice because it is longer than two lines of "
        "eighty columns each, which it is",
        20, 30);
    std::istringstream lines(text);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        EXPECT_LE(line.size() + (n == 0 ? 30 : 0), CliCommand::kHelpColumns) << line;
        if (n > 0) {
            EXPECT_EQ(line.rfind(std::string(20, ' '), 0), 0u) << line;
        }
    }
    // The text needs four lines at these widths; fewer would mean a line overran its limit.
    EXPECT_EQ(n, 4u);
}

} // namespace
