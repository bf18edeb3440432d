/*
 * Keeps a name-sorted registry of commands and runs them. Each CliCommand constructor inserts
 * itself into the vector behind Registry, so All, Find and the overview listing see commands in
 * name order whatever order the static objects were built in. Execute parses with CliArgs, then
 * either prints help or calls the spec's run function. It turns a CliUsageError into a message
 * with the usage line and exit code 2, and any other std::exception into a Fail line with exit
 * code 1. The help printers build label/text rows that PrintRows lays out, using Wrap to break
 * text at kHelpColumns.
 */
#include "hosts/cli/CliCommand.h"

#include "hosts/cli/CliUsageError.h"

#include <algorithm>
#include <exception>

namespace {

// A function-local static is built on first use, so commands constructed from static objects in
// other files can register during static initialisation without depending on its order.
std::vector<const CliCommand*>& Registry() {
    static std::vector<const CliCommand*> commands;
    return commands;
}

// The left column of an option's help line: "--dpi N" or "--color, --colour".
std::string OptionLabel(const CliOption& o) {
    std::string label;
    if (o.shortName)
        label = std::string("-") + o.shortName + ", ";
    label += std::string("--") + o.name;
    if (o.alias)
        label += std::string(", --") + o.alias;
    if (o.valueName)
        label += std::string(" ") + o.valueName;
    return label;
}

// Two columns: a label, and its text wrapped beside it (or below it when the
// label is too wide).
void PrintRows(std::FILE* out, const std::vector<std::pair<std::string, std::string>>& rows) {
    // Labels longer than kMaxLabel do not widen the column; they get a line of their own.
    constexpr std::size_t kMaxLabel = 26;
    std::size_t width = 0;
    for (const auto& row : rows)
        if (row.first.size() <= kMaxLabel)
            width = std::max(width, row.first.size());
    // The text column is a two-space indent, plus the widest short label, plus a two-space gap; a
    // widest label of 20 gives column 24.
    const std::size_t column = 2 + width + 2;
    for (const auto& [label, text] : rows) {
        std::string line = "  " + label;
        // Only labels over kMaxLabel exceed width. Such a label ends its line, and its text starts
        // on the next line at `column`.
        if (label.size() > width) {
            std::fprintf(out, "%s\n%s", line.c_str(), std::string(column, ' ').c_str());
        } else {
            line.resize(column, ' ');
            std::fputs(line.c_str(), out);
        }
        // Wrap is told the text already starts at `column`, and its continuation lines get the
        // same indent, so the text column stays straight.
        std::fputs(CliCommand::Wrap(text, column, column).c_str(), out);
    }
}

// The first word of a command name: "cert import" gives "cert", and a one-word name is its own
// group.
std::string Group(const std::string& name) {
    return name.substr(0, name.find(' '));
}

} // namespace

// m_name is initialised after m_spec, in declaration order, so it copies the name from the
// moved-in spec. upper_bound puts a command after any earlier one with the same name, so Find
// returns the earlier one.
CliCommand::CliCommand(Spec spec) : m_spec(std::move(spec)), m_name(m_spec.name) {
    auto& all = Registry();
    all.insert(std::upper_bound(
                   all.begin(), all.end(), this,
                   [](const CliCommand* a, const CliCommand* b) { return a->m_name < b->m_name; }),
               this);
}

const std::vector<const CliCommand*>& CliCommand::All() {
    return Registry();
}

const CliCommand* CliCommand::Find(const std::string& name) {
    for (const CliCommand* c : Registry())
        if (name == c->m_name)
            return c;
    return nullptr;
}

int CliCommand::Execute(const std::vector<std::string>& args) const {
    try {
        CliArgs parsed =
            CliArgs::Parse(m_spec.options, args, m_spec.minOperands, m_spec.maxOperands);
        // Parse skips the operand count checks for help, so `vardeo print --help` works without a
        // FILE. An unknown option still ends in the usage error.
        if (parsed.HelpWanted()) {
            PrintHelp(stdout);
            return cli::kOk;
        }
        return m_spec.run(*this, parsed);
    } catch (const CliUsageError& e) {
        // e.what() is "WHAT: WHY", or WHY alone when nothing is named, e.g. "vardeo: print: --dpi:
        // wants a value (N)".
        std::fprintf(stderr, "vardeo: %s: %s\nusage: %s (see vardeo %s --help)\n", m_name.c_str(),
                     e.what(), UsageLine().c_str(), m_name.c_str());
        return cli::kUsage;
    } catch (const std::exception& e) {
        // Any other std::exception, including one thrown by run, becomes a plain failure line
        // whose WHY is what() and whose exit code is 1.
        return Fail("", e.what());
    }
}

int CliCommand::Fail(const std::string& what, const std::string& why,
                     const std::string& hint) const {
    std::string line = "vardeo: " + m_name + ": ";
    if (!what.empty())
        line += what + ": ";
    line += why;
    if (!hint.empty())
        line += " (" + hint + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    return cli::kFailed;
}

void CliCommand::Warn(const std::string& what, const std::string& why) const {
    std::string line = "vardeo: " + m_name + ": warning: ";
    if (!what.empty())
        line += what + ": ";
    std::fprintf(stderr, "%s%s\n", line.c_str(), why.c_str());
}

// Strips only an exact leading "name: ". Name "a.pdf" with message "a.pdf: is empty" gives "is
// empty"; any other message comes back unchanged.
std::string CliCommand::WithoutName(const std::string& message, const std::string& name) {
    std::string prefix = name + ": ";
    if (!name.empty() && message.rfind(prefix, 0) == 0)
        return message.substr(prefix.size());
    return message;
}

std::string CliCommand::UsageLine() const {
    std::string line = "vardeo " + m_name;
    if (!m_spec.options.empty())
        line += " [OPTIONS]";
    if (*m_spec.operands)
        line += std::string(" ") + m_spec.operands;
    return line;
}

void CliCommand::PrintHelp(std::FILE* out) const {
    std::string usage = "usage: " + UsageLine();
    std::fputs(Wrap(usage, 8, 0).c_str(), out);
    std::fputs("\n", out);
    std::string text = m_spec.summary;
    // The summary is written lower-case for the command list; the help capitalises its first
    // letter and adds a full stop.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    std::fputs(Wrap(text + ".", 0, 0).c_str(), out);
    if (m_spec.details)
        std::fputs(("\n" + Wrap(m_spec.details, 0, 0)).c_str(), out);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CliOption& o : m_spec.options) {
        std::string help = o.help;
        // Defaults are appended from the table, so help text never repeats them by hand; an empty
        // default adds nothing.
        if (!o.defaultValue.empty())
            help += " (default: " + o.defaultValue + ")";
        rows.emplace_back(OptionLabel(o), help);
    }
    rows.emplace_back("-h, --help", "show this help");
    std::fputs("\noptions:\n", out);
    PrintRows(out, rows);
}

void CliCommand::PrintOverview(std::FILE* out) {
    std::fputs("usage: vardeo COMMAND [OPTIONS] [ARGS...]\n"
               "       vardeo --version\n\n"
               "Vardeo turns anything printed into a signed PDF. The commands:\n\n",
               out);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CliCommand* c : Registry())
        rows.emplace_back(c->m_name, c->m_spec.summary);
    PrintRows(out, rows);
    std::fputs("\n"
               "`vardeo COMMAND --help` shows a command's options and their defaults.\n"
               "\n"
               "environment:\n",
               out);
    PrintRows(out, {
                       {"VARDEO_HOME", "keep all state below this directory instead of the "
                                       "user's and the system's (see vardeo paths)"},
                       {"TMPDIR", "directory for temporary and job files (default: /tmp)"},
                       {"VARDEO_PORT", "TCP port of the monitor's job notifications "
                                       "(default: 6000)"},
                   });
    std::fputs("\nexit codes: 0 done, 1 failed, 2 wrong command line\n", out);
}

bool CliCommand::PrintGroupHelp(const std::string& group, std::FILE* out) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CliCommand* c : Registry())
        if (c->m_name != group && Group(c->m_name) == group)
            rows.emplace_back(c->UsageLine().substr(7), c->m_spec.summary);
    // Returns false when no other command has the group as its first word.
    if (rows.empty())
        return false;
    std::fprintf(out, "usage: vardeo %s VERB [OPTIONS] [ARGS...]\n\nverbs:\n", group.c_str());
    PrintRows(out, rows);
    std::fprintf(out, "\n`vardeo %s VERB --help` shows a verb's options.\n", group.c_str());
    return true;
}

// Words are runs of non-space characters, so runs of spaces collapse to one and leading or
// trailing spaces vanish. A word longer than the room left still goes on a line of its own.
std::string CliCommand::Wrap(const std::string& text, std::size_t indent, std::size_t column) {
    std::string out;
    std::size_t at = column;
    std::size_t pos = 0;
    bool lineEmpty = true;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        std::size_t length = end - pos;
        std::size_t need = lineEmpty ? length : length + 1;
        // A word moves to a new line only when the line already holds one. At column 75, a
        // 5-letter word needs 6, and 81 > 80 breaks the line; at 74 it fits and ends exactly at
        // 80.
        if (!lineEmpty && at + need > kHelpColumns) {
            out += "\n" + std::string(indent, ' ');
            at = indent;
            lineEmpty = true;
            need = length;
        }
        if (!lineEmpty)
            out += ' ';
        out.append(text, pos, length);
        at += need;
        lineEmpty = false;
        pos = end;
    }
    // Every result ends in one line end, even for empty text, which gives "\n".
    return out + "\n";
}
