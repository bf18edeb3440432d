// The spooler client functions of "winspool.drv" (libvardwinspool.so), as far
// as the port monitor calls them: open a printer of the stand-in spooler, act
// on one of its jobs, close the printer. They work on the spooler's lasting
// queue, so they answer in whatever process calls them. Printer handles are
// checked against a table; an unknown handle gives ERROR_INVALID_HANDLE.
#pragma once

#include "platform/SpoolerTypes.h"

#define VARDWINSPOOL_EXPORT extern "C" __attribute__((visibility("default")))

constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

// FALSE with ERROR_INVALID_PRINTER_NAME when the spooler has no such printer.
VARDWINSPOOL_EXPORT BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter,
                                      PRINTER_DEFAULTSW* pDefault);
// Level 0 with JOB_CONTROL_CANCEL or JOB_CONTROL_DELETE removes the job from
// the queue (ERROR_INVALID_PARAMETER when the printer has no such job); other
// levels and commands give ERROR_NOT_SUPPORTED.
VARDWINSPOOL_EXPORT BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob,
                                 DWORD Command);
VARDWINSPOOL_EXPORT BOOL ClosePrinter(HANDLE hPrinter);
