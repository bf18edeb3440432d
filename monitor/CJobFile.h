// A job file of this user, checked before anything is done with it and then
// reached only through the descriptor that passed the checks.
//
// A path received in a notification comes from outside, so it is taken only
// when it names:
//   - a file directly in this user's job directory (CJobPlaces::JobDir),
//     however the directory is spelled,
//   - by a job file name: 1 to 20 digits and ".pdf",
//   - that is a regular file (its type is looked at before it is opened, so
//     no FIFO or device is ever opened, and no link is followed),
//   - owned by this user and with no other name (one link).
// Anything else is refused without touching it; Refusal says why, and
// whether the path names a file of this user at all (the user is then told)
// or a job file that is gone (delivered already, nothing to say).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

class CJobDirectory;

class CJobFile {
public:
    struct Refusal {
        std::string why;         // one line, naming the path
        bool fileOfUser = false; // the path names an existing file of this user
        bool gone = false;       // a job file name in the job directory, no such file
    };

    // The job file named by `receivedPath`, or null with `refusal` filled.
    static std::unique_ptr<CJobFile> Open(const char* receivedPath, Refusal& refusal);
    // Job file `name` of the open job directory `jobs`, or null.
    static std::unique_ptr<CJobFile> OpenIn(std::shared_ptr<const CJobDirectory> jobs,
                                            const std::string& name, Refusal& refusal);

    ~CJobFile();
    CJobFile(const CJobFile&) = delete;
    CJobFile& operator=(const CJobFile&) = delete;

    // The job directory as this program spells it (ends with '/'), and the
    // file's name in it.
    const std::string& Directory() const { return m_strDirectory; }
    const std::string& Name() const { return m_strName; }
    std::string Path() const { return m_strDirectory + m_strName; }
    // The job directory, open for the *at calls.
    int DirectoryFd() const;
    // A path that reaches the file taken, through its descriptor: whatever
    // happens to the name meanwhile, it opens this very file.
    std::string DescriptorPath() const;
    off_t Length() const { return m_nLength; }
    // The file's identity: device and inode.
    std::pair<dev_t, ino_t> Identity() const { return {m_device, m_inode}; }
    // The descriptor that passed the checks (read-only).
    int Fd() const { return m_fd; }

    // Records the length the file had when it was taken beside it, so that
    // a signing cut off by the end of the program is undone at its next start.
    bool MarkSigning() const;
    // Cuts the file back to the length it had when it was taken, which undoes
    // anything appended since (a signature update that failed half-way). True
    // when the file under the name is still the one taken and was cut.
    bool RestoreLength() const;
    // Removes the file, if the name still holds the file that was taken, and
    // its signing mark.
    bool Delete() const;
    // The file has left the job directory (kept elsewhere): its mark goes.
    void Forget() const;

private:
    CJobFile() = default;
    // Takes `name` of `jobs`; `path` is how the file is named in a refusal.
    static std::unique_ptr<CJobFile> Take(std::shared_ptr<const CJobDirectory> jobs,
                                          const std::string& name, const std::string& path,
                                          Refusal& refusal);
    bool IsStillOurs() const;

    std::shared_ptr<const CJobDirectory> m_jobs;
    std::string m_strDirectory; // ends with '/'
    std::string m_strName;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_nLength = 0;
};
