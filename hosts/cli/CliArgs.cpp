/*
 * Parses one command's arguments with getopt_long against its CliOption table and answers
 * questions about the result. Parse builds a local argv plus getopt's short and long tables, maps
 * each returned code back to a table entry, stores values by long name in m_given and collects the
 * remaining words as operands. Any refusal from getopt is rebuilt by Refusal into a CliUsageError
 * that says whether the word was unknown, ambiguous or had the wrong value. Has, Value and Number
 * look options up through Find by long name.
 */
#include "hosts/cli/CliArgs.h"

#include "hosts/cli/CliUsageError.h"

#include <getopt.h>

namespace {

// getopt_long answers with this plus the option's index in the table.
constexpr int kLongBase = 0x100;

std::string Dashed(const CliOption& option) {
    return std::string("--") + option.name;
}

// Why getopt_long stopped at `word` (the argument it refused).
CliUsageError Refusal(const std::vector<CliOption>& options, int code, const std::string& word,
                      int shortOption) {
    // optopt holds a letter below kLongBase only for a rejected short option; a word starting with
    // "--" is still matched by name below.
    if (shortOption > 0 && shortOption < kLongBase && word.rfind("--", 0) != 0)
        return CliUsageError(std::string("-") + static_cast<char>(shortOption), "unknown option");
    std::string name = word.substr(0, word.find('='));
    std::string bare = name.rfind("--", 0) == 0 ? name.substr(2) : name;
    std::vector<const CliOption*> matches;
    for (const CliOption& o : options) {
        // An exact name or alias wins outright and ends the search. So "--color" is never
        // ambiguous, even when another option's name also starts with "color".
        bool exact = bare == o.name || (o.alias && bare == o.alias);
        bool prefix = std::string(o.name).rfind(bare, 0) == 0 ||
                      (o.alias && std::string(o.alias).rfind(bare, 0) == 0);
        if (exact) {
            matches = {&o};
            break;
        }
        if (prefix && !bare.empty())
            matches.push_back(&o);
    }
    // Two or more prefix matches mean the abbreviation was ambiguous. For example, "--co" with
    // options color and copies gives "ambiguous, could be --color, --copies".
    if (matches.size() > 1) {
        std::string names;
        for (const CliOption* o : matches)
            names += (names.empty() ? "" : ", ") + Dashed(*o);
        return CliUsageError(name, "ambiguous, could be " + names);
    }
    if (matches.size() == 1) {
        const CliOption& o = *matches.front();
        if (code == ':' || o.valueName)
            return CliUsageError(Dashed(o), std::string("wants a value (") + o.valueName + ")");
        return CliUsageError(Dashed(o), "takes no value");
    }
    return CliUsageError(name, "unknown option");
}

} // namespace

CliArgs CliArgs::Parse(const std::vector<CliOption>& options, const std::vector<std::string>& args,
                       std::size_t minOperands, std::size_t maxOperands) {
    CliArgs out;
    out.m_options = options;

    // getopt skips argv[0] and may reorder the pointers, so a program name goes first and the
    // pointers point into `words`, which must outlive the loop.
    std::vector<std::string> words{"vardeo"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    // A leading ':' makes a missing value come back as ':' rather than '?'.
    std::string shorts = ":h";
    std::vector<option> longs;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const CliOption& o = options[i];
        int has = o.valueName ? required_argument : no_argument;
        // Each option returns kLongBase plus its table index, so an option and its alias map to
        // the same entry; index 2 comes back as 0x102.
        int val = kLongBase + static_cast<int>(i);
        longs.push_back({o.name, has, nullptr, val});
        if (o.alias)
            longs.push_back({o.alias, has, nullptr, val});
        if (o.shortName) {
            shorts += o.shortName;
            if (o.valueName)
                shorts += ':';
        }
    }
    longs.push_back({"help", no_argument, nullptr, 'h'});
    longs.push_back({nullptr, 0, nullptr, 0});

    // Reading starts afresh (optind 0 also resets getopt's inner state), and
    // getopt itself prints nothing: the refusals are ours.
    optind = 0;
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    int code;
    while ((code = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1) {
        if (code == 'h') {
            out.m_help = true;
            continue;
        }
        if (code == '?' || code == ':') {
            std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            throw Refusal(options, code, word, optopt);
        }
        const CliOption* o = nullptr;
        if (code >= kLongBase)
            o = &options.at(static_cast<std::size_t>(code - kLongBase));
        else
            for (const CliOption& candidate : options)
                if (candidate.shortName == code)
                    o = &candidate;
        if (!o)
            throw CliUsageError(std::string("-") + static_cast<char>(code), "unknown option");
        // Only options that take a value are refused when repeated; a flag given twice just stays
        // given.
        if (o->valueName && out.m_given.count(o->name))
            throw CliUsageError(Dashed(*o), "is given more than once");
        out.m_given[o->name] = optarg ? optarg : "";
    }
    // In its default permuting mode getopt_long moves operands behind the options, so every word
    // from optind on is an operand, including those after "--".
    for (int i = optind; i < argc; ++i)
        out.m_operands.push_back(argv[static_cast<std::size_t>(i)]);
    if (out.m_help)
        return out;
    if (out.m_operands.size() < minOperands)
        throw CliUsageError("", "too few arguments");
    if (out.m_operands.size() > maxOperands)
        throw CliUsageError(out.m_operands[maxOperands], "unexpected argument");
    return out;
}

// Looks up the long name only, not the alias. A name missing from the table is a program error, so
// it throws logic_error rather than CliUsageError.
const CliOption& CliArgs::Find(const std::string& name) const {
    for (const CliOption& o : m_options)
        if (name == o.name)
            return o;
    throw std::logic_error("no option --" + name + " in the command's table");
}

bool CliArgs::Has(const std::string& name) const {
    Find(name);
    return m_given.count(name) != 0;
}

std::string CliArgs::Value(const std::string& name) const {
    const CliOption& o = Find(name);
    auto it = m_given.find(name);
    return it != m_given.end() ? it->second : o.defaultValue;
}

std::int32_t CliArgs::Number(const std::string& name, long low, long high) const {
    std::int32_t value = 0;
    std::string text = Value(name);
    if (!ParseNumber(text, low, high, value))
        throw CliUsageError("--" + name, "wants a number from " + std::to_string(low) + " to " +
                                             std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

bool CliArgs::ParseNumber(const std::string& text, long low, long high, std::int32_t& value) {
    // At most 9 digits keeps the value below 10^9, inside both long and int32_t, so stol cannot
    // throw and the cast keeps the value. "0300" gives 300; "-1" and "3.5" are refused.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long v = std::stol(text);
    if (v < low || v > high)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}
