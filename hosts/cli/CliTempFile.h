// A private temporary file (0600, in TMPDIR) that is removed when the object
// goes. Fd() is -1 and Path() empty when it could not be made (errno set).
#pragma once

#include "platform/UniqueFd.h"

#include <string>

class CliTempFile {
public:
    explicit CliTempFile(const std::string& prefix);
    ~CliTempFile();
    CliTempFile(const CliTempFile&) = delete;
    CliTempFile& operator=(const CliTempFile&) = delete;

    int Fd() const { return m_fd.Get(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    UniqueFd m_fd;
};
