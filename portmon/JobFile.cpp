/*
 * Starts and finishes job files through CJobDirectory. StartJobFile opens the directory, creating
 * it when missing, removes abandoned files, creates an unfinished file and copies its path to the
 * caller's buffer. FinishJobFile reopens the directory from that path, flushes, has the directory
 * give the file its final name, closes it, and writes the final path back into the same buffer.
 * Both report failures through `error`, and on failure the file is aborted and unlinked.
 */
#include "portmon/JobFile.h"

#include "jobs/CJobDirectory.h"

#include "platform/CFile.h"
#include "platform/LastError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The job directory named by a directory path ending in '/'.
std::unique_ptr<CJobDirectory> OpenJobDirectory(const char* directory, bool create, DWORD& error) {
    std::string dir = directory ? directory : "";
    // Rejects an empty path and "/" alone; the trailing '/' is then dropped before Open.
    if (dir.size() < 2 || dir.back() != '/') {
        error = ERROR_BAD_PATHNAME;
        return nullptr;
    }
    dir.pop_back();
    std::string why;
    // Cleared so an Open that fails without setting errno maps to ERROR_ACCESS_DENIED instead of
    // an earlier code.
    errno = 0;
    std::unique_ptr<CJobDirectory> jobs = CJobDirectory::Open(dir, create, why);
    if (!jobs)
        error = errno ? ErrorFromErrno(errno) : ERROR_ACCESS_DENIED;
    return jobs;
}

bool CopyPath(const std::string& from, char* path, std::size_t pathBytes) {
    // The NUL needs one more byte: a 255-character path fits 256 bytes, a 256-character one does
    // not.
    if (from.size() >= pathBytes)
        return false;
    std::memcpy(path, from.c_str(), from.size() + 1);
    return true;
}

} // namespace

std::unique_ptr<CFile> StartJobFile(const char* directory, char* path, std::size_t pathBytes,
                                    DWORD& error) {
    error = ERROR_SUCCESS;
    // Emptied first, so the caller sees an empty path on every failure.
    path[0] = '\0';
    std::unique_ptr<CJobDirectory> jobs = OpenJobDirectory(directory, true, error);
    if (!jobs)
        return nullptr;
    jobs->RemoveAbandoned();
    std::string unfinished;
    std::unique_ptr<CFile> file = jobs->CreateUnfinished(unfinished);
    if (!file) {
        error = ErrorFromErrno(errno);
        return nullptr;
    }
    // The finished name is no longer than this one, so it fits as well.
    if (!CopyPath(unfinished, path, pathBytes)) {
        // A path the caller cannot hold could not be finished later, so the file is dropped at
        // once.
        file->Abort();
        ::unlink(unfinished.c_str());
        error = ERROR_BAD_PATHNAME;
        return nullptr;
    }
    return file;
}

BOOL FinishJobFile(CFile& file, char* path, std::size_t pathBytes, DWORD& error) {
    error = ERROR_SUCCESS;
    const std::string unfinished = path;
    // Keeps the trailing '/' that OpenJobDirectory requires; a path without '/' gives an empty
    // string, which it refuses with ERROR_BAD_PATHNAME.
    const std::string directory = unfinished.substr(0, unfinished.find_last_of('/') + 1);
    std::unique_ptr<CJobDirectory> jobs = OpenJobDirectory(directory.c_str(), false, error);
    std::string finished;
    try {
        // The bytes are on disk before the file can be taken; the lock holds
        // until the name is final.
        file.Flush();
        if (jobs) {
            finished = jobs->Finish(unfinished);
            if (finished.empty())
                error = ErrorFromErrno(errno);
        }
        file.Close();
    } catch (const CFileException& e) {
        error = ErrorFromErrno(e.m_lOsError);
    }
    // Removes the file under whichever name it has by then: the final one if the rename happened,
    // else the unfinished one.
    if (error != ERROR_SUCCESS || !CopyPath(finished, path, pathBytes)) {
        file.Abort();
        ::unlink(finished.empty() ? unfinished.c_str() : finished.c_str());
        path[0] = '\0';
        if (error == ERROR_SUCCESS)
            error = ERROR_BAD_PATHNAME;
        return FALSE;
    }
    return TRUE;
}
