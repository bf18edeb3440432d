// A job file named by a notification, checked before anything is done with
// it. The path comes from the network, so it is taken only when it names:
//   - a file directly in the job directory (GetTempPathA: where the port
//     monitor writes its job files), however the directory is spelled,
//   - by a name of 1 to kMaxNameDigits digits and ".pdf",
//   - that is a regular file (not a link: it is opened relative to the job
//     directory with O_NOFOLLOW, and the opened descriptor is checked),
//   - owned by this user and with no other name (one link).
// Anything else is refused without touching it. Once taken, the file is
// reached only through the job directory as this program spells it, never
// through the received text again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class CJobFile {
public:
    static constexpr std::size_t kMaxNameDigits = 20;

    // The job file named by `receivedPath`, or null when it is not one.
    static std::unique_ptr<CJobFile> Open(const char* receivedPath);

    ~CJobFile();
    CJobFile(const CJobFile&) = delete;
    CJobFile& operator=(const CJobFile&) = delete;

    // The job directory as this program spells it, and the file's name in it.
    const std::string& Directory() const { return m_strDirectory; }
    const std::string& Name() const { return m_strName; }
    std::string Path() const { return m_strDirectory + m_strName; }
    // The job directory, open for the *at calls.
    int DirectoryFd() const { return m_dirFd; }

    // Cuts the file back to the length it had when it was taken, which undoes
    // anything appended since (a signature update that failed half-way). True
    // when the file under the name is still the one taken and was cut.
    bool RestoreLength() const;
    // Removes the file, if the name still holds the file that was taken.
    bool Delete() const;

private:
    CJobFile() = default;
    bool IsStillOurs() const;

    std::string m_strDirectory; // ends with '/'
    std::string m_strName;
    int m_dirFd = -1;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_nLength = 0;
};
