#include "portmon/JobFile.h"

#include "platform/CFile.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool EndsWithPdf(const char* name) {
    std::size_t n = std::strlen(name);
    return n >= 4 && std::strcmp(name + n - 4, ".pdf") == 0;
}

} // namespace

DWORD ErrorFromErrno(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_BAD_PATHNAME;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_WRITE_FAULT;
    }
}

long long LeadingNumber(const char* name) {
    const char* p = name;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > (LLONG_MAX - (*p - '0')) / 10) {
            value = LLONG_MAX;
            break;
        }
        value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

unsigned long long NextJobNumber(const std::string& directory) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return 1;
    long long largest = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (!EndsWithPdf(entry->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            continue;
        long long number = LeadingNumber(entry->d_name);
        if (number > largest)
            largest = number;
    }
    ::closedir(dir);
    return largest >= static_cast<long long>(kMaxJobNumber)
               ? kMaxJobNumber + 1
               : static_cast<unsigned long long>(largest) + 1;
}

std::unique_ptr<CFile> CreateJobFile(const std::string& directory, char* path,
                                     std::size_t pathBytes, DWORD& error) {
    error = ERROR_SUCCESS;
    if (directory.empty() || directory.back() != '/') {
        error = ERROR_BAD_PATHNAME;
        return nullptr;
    }
    unsigned long long number = NextJobNumber(directory);
    for (int attempt = 0; attempt < kJobFileAttempts; ++attempt, ++number) {
        if (number > kMaxJobNumber) {
            error = ERROR_FILE_EXISTS;
            return nullptr;
        }
        int n = std::snprintf(path, pathBytes, "%s%08llu.pdf", directory.c_str(), number);
        if (n < 0 || static_cast<std::size_t>(n) >= pathBytes) {
            path[0] = '\0';
            error = ERROR_BAD_PATHNAME;
            return nullptr;
        }
        auto file = std::make_unique<CFile>();
        CFileException failure;
        if (file->Open(path, CFile::modeWrite | CFile::typeBinary | CFile::modeCreateExclusive,
                       &failure))
            return file;
        if (failure.m_lOsError != EEXIST) {
            path[0] = '\0';
            error = ErrorFromErrno(failure.m_lOsError);
            return nullptr;
        }
    }
    path[0] = '\0';
    error = ERROR_FILE_EXISTS;
    return nullptr;
}
