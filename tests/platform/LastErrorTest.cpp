// The one errno -> system error rule that the registry, the port monitor's
// job files and the printer plug-in's temporary files all report through.
#include "platform/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(ErrorFromErrno, FileAndDirectoryFailuresAsTheSystemReportsThem) {
    struct Case {
        int err;
        DWORD code;
    } cases[] = {
        // A directory that is not there (job, temporary or key directory).
        {ENOENT, ERROR_PATH_NOT_FOUND},
        // A path that cannot name a directory of ours: a file or a link in
        // the way, or too long.
        {ENOTDIR, ERROR_BAD_PATHNAME},
        {ELOOP, ERROR_BAD_PATHNAME},
        {ENAMETOOLONG, ERROR_BAD_PATHNAME},
        // Every way of running out of room, a file size limit included.
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EFBIG, ERROR_DISK_FULL},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_FILE_EXISTS},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        // Anything else, and no errno at all, is a failed write.
        {EIO, ERROR_WRITE_FAULT},
        {0, ERROR_WRITE_FAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(ErrorFromErrno(c.err), c.code);
    }
}
