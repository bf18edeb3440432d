// The document and page hooks the plug-in puts in place of the host's own
// DrvStartDoc, DrvStartPage and DrvEndDoc. Each finds the device state through
// pso->dhpdev (the device object) -> pdevOEM, does its part and then calls the
// host's entry, whose result it returns.
//
// A document is written by a CPdfCreator into a temporary file
// "<temp dir>vrd_<8 hex digits>.tmp", created exclusively (no link followed,
// mode 0600). The digits are random, so that nobody can take the names a
// document will ask for in advance; on a clash another number is drawn. At
// the end of the document the file is copied into the job's spool stream in
// blocks of 1024 bytes and removed. SOURCE_DATE_EPOCH, when set to a number
// of seconds, is the writer's clock: the same document then comes out the
// same byte for byte.
//
// Nothing is thrown out of a hook. When the writer or an encoder fails, the
// document is abandoned: nothing of it reaches the spool stream, its temporary
// file is removed, the hook returns FALSE and the last error says why
// (ERROR_NOT_ENOUGH_MEMORY, a file error, or ERROR_WRITE_FAULT for an encoder
// or writer fault), with the writer's or encoder's own words as the last
// error's message.
#pragma once

#include "platform/PrinterDriver.h"

#include <string>

class CPdfCreator;

// Draws this many names when temporary files of the same name exist.
constexpr DWORD kMaxTempFileAttempts = 100;
// The spool stream is fed in blocks of this size.
constexpr UINT kSpoolBlockSize = 1024;

BOOL OnStartDoc(SURFOBJ* pso, PWSTR pwszDocName, DWORD dwJobId);
BOOL OnStartPage(SURFOBJ* pso);
BOOL OnEndDoc(SURFOBJ* pso, FLONG fl);

// The temporary file name for `number`: the temp directory followed by
// "vrd_%08x.tmp". Empty when the directory does not fit MAX_PATH.
std::string TempFileName(DWORD number);

// What a hook reports for the exception being handled: the last-error code
// and the words of the exception.
struct HookFailure {
    DWORD code = ERROR_WRITE_FAULT;
    std::string message;
};
HookFailure FailureOfCurrentException() noexcept;

// The four closing steps of a document: EndDocument, the writer's file closed
// and marked as holding no file, the file removed when the document has no
// page, and Reset. Throws what EndDocument or the file's close throws.
void CloseDocument(CPdfCreator& writer);
