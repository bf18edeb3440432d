#include "hosts/cli/CliCommand.h"

#include <cstdio>
#include <exception>

namespace {
void PrintHelp(std::FILE* out) {
    std::fprintf(out, "usage: vardeo COMMAND [ARGS...]\n\ncommands:\n");
    for (const CliCommand* c : CliCommand::All())
        std::fprintf(out, "  %-44s %s\n", c->m_usage, c->m_summary);
    std::fprintf(out, "\nexit codes: 0 done, 1 failed, 2 wrong command line\n");
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintHelp(stderr);
        return cli::kUsage;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(stdout);
        return cli::kOk;
    }
    if (name == "--version") {
        std::printf("vardeo %s\n", VARDEO_VERSION);
        return cli::kOk;
    }
    const CliCommand* command = CliCommand::Find(name);
    if (!command) {
        std::fprintf(stderr, "vardeo: %s: no such command (see vardeo --help)\n", name.c_str());
        return cli::kUsage;
    }
    try {
        return command->m_run(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
        return CliCommand::Fail(name, e.what());
    }
}
