// The job path of a port: the functions the spooler calls through the
// monitor's tables for every print job (open the port, start a document,
// write its bytes, end it, close the port).
//
// A job's bytes go into a new job file in the temporary directory; at the end
// of the document the file's path is sent to the monitor program and the job
// is cancelled in the spooler's queue through "winspool.drv", which removes it.
// From the notification on, the file belongs to the monitor program.
//
// Failures leave the job in the spooler's queue rather than losing it:
// StartDocPort fails (with the system's error code) when no job file can be
// made, and a failed write discards the incomplete job file, so EndDocPort has
// nothing to announce and leaves the job queued. A job that is never ended
// (ClosePort, or the next StartDocPort, comes first) is not handed on either:
// its incomplete file is removed. Every entry returns a BOOL
// with the reason in the thread's last-error code; no exception leaves them.
#pragma once

#include "platform/SpoolerTypes.h"

BOOL OpenPort(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
BOOL StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
BOOL WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
BOOL ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
BOOL EndDocPort(HANDLE hPort);
BOOL ClosePort(HANDLE hPort);
BOOL SetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
void Shutdown(HANDLE hMonitor);

// First-generation forms: the same entries without a monitor handle.
BOOL OpenPortFirstGeneration(LPWSTR pName, PHANDLE pHandle);
