/*
 * Builds and words CFileException: FromErrno classifies an errno value into a Cause and records
 * the failed action, and GetMessage joins file name, action and the most specific explanation
 * available.
 */
#include "platform/CFileException.h"

#include <cerrno>
#include <cstring>

CFileException::CFileException(Cause cause, int osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

CFileException CFileException::FromErrno(int osError, const std::string& fileName,
                                         const char* action) {
    Cause cause = genericException;
    // Errors not listed keep genericException; the raw number is stored either way, so the message
    // still names it.
    switch (osError) {
    case ENOENT:
        cause = fileNotFound;
        break;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        cause = badPath;
        break;
    case EMFILE:
    case ENFILE:
        cause = tooManyOpenFiles;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        cause = accessDenied;
        break;
    case EBADF:
    case EISDIR:
        cause = invalidFile;
        break;
    case EEXIST:
        cause = alreadyExists;
        break;
    case ESPIPE:
    case EINVAL:
        cause = badSeek;
        break;
    case EIO:
        cause = hardIO;
        break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        cause = diskFull;
        break;
    default:
        break;
    }
    CFileException e(cause, osError, fileName);
    e.m_strAction = action ? action : "";
    return e;
}

std::string CFileException::GetMessage() const {
    // Example: file "a.pdf", action "cannot write" and ENOSPC give "a.pdf: cannot write: "
    // followed by strerror's text.
    std::string text = m_strFileName.empty() ? std::string("file") : m_strFileName;
    if (!m_strAction.empty())
        text += ": " + m_strAction;
    // endOfFile wins over an error number; invalidFile without one explains that no file is open.
    if (m_cause == endOfFile)
        text += ": unexpected end of file";
    else if (m_lOsError != 0)
        text += std::string(": ") + std::strerror(m_lOsError);
    else if (m_cause == invalidFile)
        text += ": no file is open";
    return text;
}
