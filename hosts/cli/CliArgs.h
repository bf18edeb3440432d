// The parsed command line of one command: the options given and the
// arguments that are not options (operands), read with getopt_long against
// the command's option table.
//
// Rules: --name VALUE and --name=VALUE; a unique prefix of a long name works
// as the whole name; options and operands may be mixed; "--" ends the
// options, so every word after it is an operand (a file named "-x"); "-" on
// its own is an operand. An option that takes a value may be given once.
// Parse throws CliUsageError, naming the option or argument at fault.
#pragma once

#include "hosts/cli/CliOption.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CliArgs {
public:
    // `minOperands` to `maxOperands` operands are allowed (kAny: no limit).
    static constexpr std::size_t kAny = static_cast<std::size_t>(-1);
    static CliArgs Parse(const std::vector<CliOption>& options,
                         const std::vector<std::string>& args, std::size_t minOperands = 0,
                         std::size_t maxOperands = kAny);

    // True when -h or --help was given; nothing else is checked then.
    bool HelpWanted() const { return m_help; }

    // True when the option (its long name) was given.
    bool Has(const std::string& name) const;
    // The option's value, or its default when it was not given.
    std::string Value(const std::string& name) const;
    // The option's value as a decimal number from `low` to `high`; throws
    // CliUsageError naming the option and the range.
    std::int32_t Number(const std::string& name, long low, long high) const;

    const std::vector<std::string>& Operands() const { return m_operands; }
    const std::string& Operand(std::size_t i) const { return m_operands.at(i); }

    // A decimal number from `low` to `high`, digits only (no sign, no space).
    static bool ParseNumber(const std::string& text, long low, long high, std::int32_t& value);

private:
    const CliOption& Find(const std::string& name) const;

    std::vector<CliOption> m_options;
    std::map<std::string, std::string> m_given; // long name -> value ("" for a flag)
    std::vector<std::string> m_operands;
    bool m_help = false;
};
