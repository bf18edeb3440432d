#include "hosts/cli/CliCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {
std::vector<const CliCommand*>& Registry() {
    static std::vector<const CliCommand*> commands;
    return commands;
}
} // namespace

CliCommand::CliCommand(const char* name, const char* usage, const char* summary, Run run)
    : m_name(name), m_usage(usage), m_summary(summary), m_run(run) {
    auto& all = Registry();
    all.insert(std::upper_bound(all.begin(), all.end(), this,
                                [](const CliCommand* a, const CliCommand* b) {
                                    return std::string(a->m_name) < b->m_name;
                                }),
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

int CliCommand::Fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "vardeo: %s: %s\n", what.c_str(), why.c_str());
    return cli::kFailed;
}

int CliCommand::Usage() const {
    std::fprintf(stderr, "usage: vardeo %s\n", m_usage);
    return cli::kUsage;
}

bool CliCommand::ParseNumber(const std::string& text, long low, long high, std::int32_t& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long v = std::stol(text);
    if (v < low || v > high)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}
