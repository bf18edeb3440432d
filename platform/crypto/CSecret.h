// A PIN or passphrase in memory: wiped when it goes, never copied by accident.
#pragma once

#include <string>

class CSecret {
public:
    CSecret() = default;
    ~CSecret() { Clear(); }
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;

    std::string& Text() { return m_text; }
    const std::string& Text() const { return m_text; }
    bool Empty() const { return m_text.empty(); }
    // Wipes the text and leaves it empty.
    void Clear();

private:
    std::string m_text;
};
