/*
 * Dispatches the vardeo command line to its registered commands. No words prints the command
 * overview to standard error with the usage status, while a help word or --version answers
 * directly. Otherwise the first word, or the first two joined by a space, selects a command, which
 * runs on the words after it. A first word that only begins registered names acts as a group.
 */
#include "hosts/cli/CliCommand.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool IsHelp(const std::string& word) {
    return word == "--help" || word == "-h" || word == "help";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        CliCommand::PrintOverview(stderr);
        return cli::kUsage;
    }
    const std::string& name = args[0];
    if (IsHelp(name)) {
        CliCommand::PrintOverview(stdout);
        return cli::kOk;
    }
    if (name == "--version") {
        std::printf("vardeo %s\n", VARDEO_VERSION);
        return cli::kOk;
    }
    if (const CliCommand* command = CliCommand::Find(name))
        return command->Execute({args.begin() + 1, args.end()});

    // A group: its verb is the next word; without one it lists, when it can.
    if (args.size() >= 2) {
        // A group and its verb, such as "cert list", form one registered name; the verb's own
        // arguments start at the third word.
        if (const CliCommand* verb = CliCommand::Find(name + " " + args[1]))
            return verb->Execute({args.begin() + 2, args.end()});
    }
    // A group word given alone runs its "list" command with no arguments, when one is registered.
    if (args.size() == 1) {
        if (const CliCommand* list = CliCommand::Find(name + " list"))
            return list->Execute({});
    }
    bool isGroup = false;
    // rfind at position 0 is a prefix test: the name "cert" counts as a group when some registered
    // name begins with "cert ".
    for (const CliCommand* c : CliCommand::All())
        isGroup = isGroup || c->Name().rfind(name + " ", 0) == 0;
    if (isGroup) {
        // With no verb the group help goes to standard error with the usage status; an explicit
        // help word sends it to standard output with success.
        if (args.size() < 2 || IsHelp(args[1])) {
            CliCommand::PrintGroupHelp(name, args.size() < 2 ? stderr : stdout);
            return args.size() < 2 ? cli::kUsage : cli::kOk;
        }
        std::fprintf(stderr, "vardeo: %s: %s: no such verb (see vardeo %s --help)\n", name.c_str(),
                     args[1].c_str(), name.c_str());
        return cli::kUsage;
    }
    std::fprintf(stderr, "vardeo: %s: no such command (see vardeo --help)\n", name.c_str());
    return cli::kUsage;
}
