/*
 * Creates a unique file with mkstemp in the temporary directory and unlinks it on destruction; a
 * failed create clears the path, so nothing is removed.
 */
#include "hosts/cli/CliTempFile.h"

#include "platform/SystemInfo.h"

#include <cstdlib>
#include <unistd.h>

CliTempFile::CliTempFile(const std::string& prefix) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    m_path = std::string(dir) + prefix + "-XXXXXX";
    m_fd.Reset(::mkstemp(m_path.data()));
    if (!m_fd.Valid())
        m_path.clear();
}

CliTempFile::~CliTempFile() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}
