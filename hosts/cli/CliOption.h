// One option of a `vardeo` command, as the command declares it in its table.
//
//     const std::vector<CliOption> kOptions = {
//         {"printer", "NAME", "the printer to print on", kDefaultPrinterName},
//         {"color", nullptr, "print in colour (default: black and white)", nullptr, "colour"},
//     };
//
// An option with a value name takes one value (--printer NAME or
// --printer=NAME); one without is a flag. The default, when there is one, is
// what CliArgs::Value answers for an option not given, and the help shows it.
#pragma once

#include <string>

struct CliOption {
    const char* name;      // long name without "--"
    const char* valueName; // null for a flag
    std::string help;      // one sentence, without the default
    std::string defaultValue = {};
    const char* alias = nullptr; // a second long name, for example a spelling
    char shortName = 0;
};
