// Thrown by CFile (or filled in by a failed CFile::Open): what failed, on
// which file, with the system's error number.
#pragma once

#include "platform/CException.h"

class CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        alreadyExists,
        badSeek,
        hardIO,
        diskFull,
        endOfFile,
    };

    CFileException() = default;
    CFileException(Cause cause, int osError, std::string fileName);

    // Builds the exception for a failed system call from its errno value.
    static CFileException FromErrno(int osError, const std::string& fileName, const char* action);

    std::string GetMessage() const override;

    Cause m_cause = none;
    int m_lOsError = 0;
    std::string m_strFileName;
    std::string m_strAction;
};
