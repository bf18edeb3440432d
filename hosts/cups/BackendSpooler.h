// "winspool.drv" inside the CUPS backend (libvardcupsspool.so). In the
// backend the spooler is CUPS itself: the one job there is is the job the
// backend runs, and the port monitor's removal of it from the queue (at the
// end of EndDocPort) is the port saying it has taken the job; CUPS completes
// it when the backend ends with success. So the printer of that job opens,
// SetJobW cancel or delete of that job records that the port took it, and
// nothing of the stand-in spooler's state is ever read or changed here.
//
// The backend loads it in place of the stand-in spooler's client module
// (SetModuleFile) and names its job through SetBackendJob.
#pragma once

#include "platform/SpoolerTypes.h"

#define VARDCUPSSPOOL_EXPORT extern "C" __attribute__((visibility("default")))

// The job the backend runs: its printer (the CUPS queue) and id. Clears the
// record of a taken job.
VARDCUPSSPOOL_EXPORT void SetBackendJob(LPCWSTR pPrinterName, DWORD JobId);
// TRUE once the port removed that job from the queue.
VARDCUPSSPOOL_EXPORT BOOL BackendJobTaken();

using SetBackendJobProc = void (*)(LPCWSTR pPrinterName, DWORD JobId);
using BackendJobTakenProc = BOOL (*)();

// The printer of the job opens (ERROR_INVALID_PRINTER_NAME for any other
// name); administering it is CUPS's and is refused (ERROR_ACCESS_DENIED).
VARDCUPSSPOOL_EXPORT BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter,
                                       PRINTER_DEFAULTSW* pDefault);
// Level 0 with JOB_CONTROL_CANCEL or JOB_CONTROL_DELETE of the backend's job
// marks it taken (ERROR_INVALID_PARAMETER for another id); anything else
// gives ERROR_NOT_SUPPORTED.
VARDCUPSSPOOL_EXPORT BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob,
                                  DWORD Command);
VARDCUPSSPOOL_EXPORT BOOL ClosePrinter(HANDLE hPrinter);
