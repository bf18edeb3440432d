// Sets one environment variable, or with no value removes it, for as long as
// the object lives; what was there before comes back afterwards, so that a
// test leaves the process's environment as it found it for the next one.
#pragma once

#include <optional>
#include <string>

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
