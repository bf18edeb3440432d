#include "driver/DocumentHooks.h"

#include "driver/OemPDev.h"
#include "driver/PageCapture.h"
#include "platform/CFile.h"
#include "platform/CMemoryException.h"
#include "platform/LastError.h"
#include "platform/SystemInfo.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes read from the temporary file at a time; the spool stream still
// gets them in blocks of kSpoolBlockSize.
constexpr UINT kReadBlockSize = 64 * 1024;

} // namespace

HookFailure FailureOfCurrentException() noexcept {
    HookFailure failure;
    try {
        try {
            throw;
        } catch (const CFileException& e) {
            failure.message = e.GetMessage();
            failure.code = ErrorFromErrno(e.m_lOsError);
        } catch (const CMemoryException& e) {
            failure.code = ERROR_NOT_ENOUGH_MEMORY;
            failure.message = e.GetMessage();
        } catch (const std::bad_alloc&) {
            failure.code = ERROR_NOT_ENOUGH_MEMORY;
            failure.message = "out of memory";
        } catch (const CException& e) {
            failure.message = e.GetMessage();
        } catch (const std::exception& e) {
            failure.message = e.what();
        } catch (...) {
        }
    } catch (...) {
        // No memory left even for the words: the code says enough.
    }
    return failure;
}

namespace {

// A number for a temporary file name that nobody can guess in advance.
DWORD RandomNumber() {
    DWORD value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    static std::atomic<DWORD> s_drawn{0};
    return (GetTickCount() * 2654435761u) ^ (static_cast<DWORD>(::getpid()) << 16) ^ ++s_drawn;
}

// SOURCE_DATE_EPOCH (seconds since 1970, the reproducible-builds convention)
// fixes the writer's clock, so that its dates and document ID, and with them
// the whole file, come out the same from run to run.
void FixClockFromEnvironment(CPdfCreator& writer) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (!epoch || !*epoch || std::strlen(epoch) > 18 ||
        std::strspn(epoch, "0123456789") != std::strlen(epoch))
        return;
    const std::int64_t seconds = std::strtoll(epoch, nullptr, 10);
    writer.SetClock([seconds] { return seconds; });
}

// Starts a document in a new temporary file, drawing another name while one
// of that name exists.
void BeginTempDocument(CPdfCreator& writer) {
    for (DWORD attempt = 0;; ++attempt) {
        std::string name = TempFileName(RandomNumber());
        if (name.empty()) {
            CFileException e(CFileException::badPath, ENAMETOOLONG, "the temporary directory");
            e.m_strAction = std::to_string(GetTempPathA(0, nullptr) - 1) +
                            " characters long, at most " + std::to_string(MAX_PATH - 1);
            throw e;
        }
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
    try {
        std::vector<BYTE> buffer(kReadBlockSize);
        for (;;) {
            UINT got = file.Read(buffer.data(), kReadBlockSize);
            if (got == 0)
                return true;
            for (UINT at = 0; at < got; at += kSpoolBlockSize) {
                const UINT size = got - at < kSpoolBlockSize ? got - at : kSpoolBlockSize;
                if (procs->DrvWriteSpoolBuf(pdevobj, buffer.data() + at, size) < size) {
                    if (procs->DrvWriteAbortBuf)
                        procs->DrvWriteAbortBuf(pdevobj, buffer.data(), 0, 0);
                    return true;
                }
            }
        }
    } catch (...) {
        if (procs->DrvWriteAbortBuf)
            procs->DrvWriteAbortBuf(pdevobj, nullptr, 0, 0);
        return false;
    }
}

} // namespace

std::string TempFileName(DWORD number) {
    char dir[MAX_PATH];
    DWORD length = GetTempPathA(sizeof dir, dir);
    if (length == 0 || length >= sizeof dir)
        return {};
    char name[MAX_PATH + 32];
    std::snprintf(name, sizeof name, "%svrd_%08x.tmp", dir, static_cast<unsigned>(number));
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
            FixClockFromEnvironment(*dev->m_pWriter);
            BeginTempDocument(*dev->m_pWriter);
            dev->m_pPipeline = std::make_unique<CPagePipeline>(CPagePipeline::WorkerWanted());
        } catch (...) {
            HookFailure failure = FailureOfCurrentException();
            dev->AbandonDocument();
            return FailWith(failure.code, std::move(failure.message));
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
        HookFailure failure = FailureOfCurrentException();
        dev->AbandonDocument();
        return FailWith(failure.code, std::move(failure.message));
    }
    // The new page's size, for its first band to size the page image.
    dev->m_sizlPage = pso->sizlBitmap;
    return dev->m_pfnDrvStartPage ? dev->m_pfnDrvStartPage(pso) : TRUE;
}

BOOL OnEndDoc(SURFOBJ* pso, FLONG fl) {
    OemPDev* dev = DeviceOf(pso);
    if (!dev)
        return FailWith(ERROR_INVALID_PARAMETER);
    HookFailure failure;
    bool failed = false;
    if (dev->m_pWriter) {
        std::string path;
        try {
            FlushPage(*dev);
            if (dev->m_pPipeline)
                dev->m_pPipeline->Finish(*dev->m_pWriter);
            dev->m_pPipeline.reset();
            path = dev->m_pWriter->m_strFileName;
            CloseDocument(*dev->m_pWriter);
            dev->m_pWriter.reset();
        } catch (...) {
            failure = FailureOfCurrentException();
            failed = true;
            dev->AbandonDocument();
        }
        if (!failed) {
            if (!SpoolFile(static_cast<PDEVOBJ>(pso->dhpdev), path)) {
                failed = true;
                failure.message = path + ": cannot be read back for the spool stream";
            }
            DeleteFileQuietly(path);
        }
    }
    // The host finishes its side of the job whatever became of ours.
    BOOL result = dev->m_pfnDrvEndDoc ? dev->m_pfnDrvEndDoc(pso, fl) : TRUE;
    if (failed)
        return FailWith(failure.code, std::move(failure.message));
    return result;
}
