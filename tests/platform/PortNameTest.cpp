// The one rule for port names that the port monitor and the spooler share.
#include "platform/PortName.h"

#include <gtest/gtest.h>

TEST(PortName, OneRuleForMonitorAndSpooler) {
    const std::string longest(PortName::kMaxChars, 'p');
    // 63 characters of two UTF-8 bytes each: counted as characters, not bytes.
    std::string umlauts;
    for (std::size_t i = 0; i < PortName::kMaxChars; ++i)
        umlauts += "\xc3\xa4";
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"Vardeo1:", true},
        {"Empfang Süd:", true},
        {longest, true},
        {umlauts, true},
        {longest + "p", false},
        {umlauts + "\xc3\xa4", false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"Vardeo1:\\x", false},
        {"a,b", false},
        {"Vardeo\t1:", false},
        {"Vardeo1:\n", false},
        {"Vardeo\x7f", false},
        {"Vardeo\xff:", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortName::IsValid(c.name), c.valid) << c.name;
        EXPECT_EQ(PortName::Fault(c.name) == nullptr, c.valid) << c.name;
    }
}
