#include "driver/DocumentHooks.h"

#include "driver/OemPDev.h"
#include "driver/PageCapture.h"
#include "platform/CFile.h"
#include "platform/CMemoryException.h"
#include "platform/LastError.h"
#include "platform/SystemInfo.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// The last-error code for the exception being handled.
DWORD ErrorOfCurrentException() noexcept {
    try {
        throw;
    } catch (const CFileException& e) {
        switch (e.m_lOsError) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        default:
            return ERROR_WRITE_FAULT;
        }
    } catch (const CMemoryException&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_WRITE_FAULT;
    }
}

// Starts a document in a new temporary file, taking the next name while one
// of that name exists.
void BeginTempDocument(CPdfCreator& writer) {
    DWORD tick = GetTickCount();
    for (DWORD attempt = 0;; ++attempt, ++tick) {
        std::string name = TempFileName(tick);
        if (name.empty())
            throw CFileException(CFileException::badPath, ENAMETOOLONG, "vrd_.tmp");
        try {
            writer.BeginDocument(name, true);
            return;
        } catch (const CFileException& e) {
            if (e.m_cause != CFileException::alreadyExists || attempt + 1 >= kMaxTempFileAttempts)
                throw;
        }
    }
}

// Copies the finished file into the spool stream. When the stream takes fewer
// bytes than offered (the job was cancelled) the host is told and copying
// stops; that is the host's own outcome, not a failure of ours. FALSE when the
// file could not be read to its end.
bool SpoolFile(PDEVOBJ pdevobj, const std::string& path) noexcept {
    DRVPROCS* procs = pdevobj->pDrvProcs;
    if (!procs || !procs->DrvWriteSpoolBuf)
        return false;
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary))
        return true; // no file (a document without pages): nothing to send
    BYTE block[kSpoolBlockSize];
    try {
        for (;;) {
            UINT got = file.Read(block, sizeof block);
            if (got == 0)
                return true;
            if (procs->DrvWriteSpoolBuf(pdevobj, block, got) < got) {
                if (procs->DrvWriteAbortBuf)
                    procs->DrvWriteAbortBuf(pdevobj, block, 0, 0);
                return true;
            }
        }
    } catch (...) {
        if (procs->DrvWriteAbortBuf)
            procs->DrvWriteAbortBuf(pdevobj, block, 0, 0);
        return false;
    }
}

} // namespace

std::string TempFileName(DWORD tick) {
    char dir[MAX_PATH];
    DWORD length = GetTempPathA(sizeof dir, dir);
    if (length == 0 || length >= sizeof dir)
        return {};
    char name[MAX_PATH + 32];
    std::snprintf(name, sizeof name, "%svrd_%08x.tmp", dir, static_cast<unsigned>(tick));
    return name;
}

void CloseDocument(CPdfCreator& writer) {
    if (!writer.m_pFile)
        return;
    writer.EndDocument();
    writer.m_pFile->Close();
    writer.m_pFile->m_hFile = CFile::hFileNull;
    if (!writer.m_bExternalFile && writer.m_pages.empty())
        DeleteFileQuietly(writer.m_strFileName);
    writer.Reset();
}

BOOL OnStartDoc(SURFOBJ* pso, PWSTR pwszDocName, DWORD dwJobId) {
    OemPDev* dev = DeviceOf(pso);
    if (!dev)
        return FailWith(ERROR_INVALID_PARAMETER);
    if (dwJobId != 0) {
        // A document that never reached its end is dropped with its file.
        dev->DiscardPage();
        dev->AbandonDocument();
        try {
            dev->m_pWriter = std::make_unique<CPdfCreator>();
            BeginTempDocument(*dev->m_pWriter);
        } catch (...) {
            DWORD error = ErrorOfCurrentException();
            dev->AbandonDocument();
            return FailWith(error);
        }
    }
    return dev->m_pfnDrvStartDoc ? dev->m_pfnDrvStartDoc(pso, pwszDocName, dwJobId) : TRUE;
}

BOOL OnStartPage(SURFOBJ* pso) {
    OemPDev* dev = DeviceOf(pso);
    if (!dev)
        return FailWith(ERROR_INVALID_PARAMETER);
    try {
        FlushPage(*dev);
    } catch (...) {
        DWORD error = ErrorOfCurrentException();
        dev->AbandonDocument();
        return FailWith(error);
    }
    return dev->m_pfnDrvStartPage ? dev->m_pfnDrvStartPage(pso) : TRUE;
}

BOOL OnEndDoc(SURFOBJ* pso, FLONG fl) {
    OemPDev* dev = DeviceOf(pso);
    if (!dev)
        return FailWith(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    if (dev->m_pWriter) {
        std::string path;
        try {
            FlushPage(*dev);
            path = dev->m_pWriter->m_strFileName;
            CloseDocument(*dev->m_pWriter);
            dev->m_pWriter.reset();
        } catch (...) {
            error = ErrorOfCurrentException();
            dev->AbandonDocument();
        }
        if (error == ERROR_SUCCESS) {
            if (!SpoolFile(static_cast<PDEVOBJ>(pso->dhpdev), path))
                error = ERROR_WRITE_FAULT;
            DeleteFileQuietly(path);
        }
    }
    // The host finishes its side of the job whatever became of ours.
    BOOL result = dev->m_pfnDrvEndDoc ? dev->m_pfnDrvEndDoc(pso, fl) : TRUE;
    if (error != ERROR_SUCCESS)
        return FailWith(error);
    return result;
}
