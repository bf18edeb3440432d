// A fresh private directory for one test: VARDEO_HOME and TMPDIR point into
// it while the object lives, and it is removed afterwards. VARDEO_NSS_DB and
// VARDEO_PKCS11_MODULES are empty meanwhile, so no NSS database or PKCS #11
// module of the user or the machine is read. Tests that use it
// never touch the user's real setup and can run side by side.
#pragma once

#include <string>
#include <vector>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Tmp() const { return m_path + "/tmp"; }

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::string m_path;
    std::vector<Saved> m_saved;
};

// Helpers for reading and writing whole files in tests.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
