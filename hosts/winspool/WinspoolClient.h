// The spooler client functions of "winspool.drv" (libvardwinspool.so): open a
// printer of the stand-in spooler or an administration channel to one of its
// port monitors, act on a job, list the spooler's ports, pass administration
// commands, close. They work on the spooler's lasting state, so they answer in
// whatever process calls them. Handles are checked against a table; an
// unknown handle, or one of the wrong kind, gives ERROR_INVALID_HANDLE.
#pragma once

#include "platform/SpoolerTypes.h"

#define VARDWINSPOOL_EXPORT extern "C" __attribute__((visibility("default")))

// A printer name opens that printer (ERROR_INVALID_PRINTER_NAME when the
// spooler has none of that name). ",XcvMonitor NAME" and ",XcvPort NAME"
// open an administration channel (CXcvChannel): SERVER_ACCESS_ADMINISTER in
// pDefault->DesiredAccess asks for the right to change ports, and fails with
// ERROR_ACCESS_DENIED for a caller who may not change the spooler's state.
VARDWINSPOOL_EXPORT BOOL OpenPrinterW(LPWSTR pPrinterName, PHANDLE phPrinter,
                                      PRINTER_DEFAULTSW* pDefault);
VARDWINSPOOL_EXPORT BOOL OpenPrinterA(LPSTR pPrinterName, PHANDLE phPrinter,
                                      PRINTER_DEFAULTSA* pDefault);
// Level 0 with JOB_CONTROL_CANCEL or JOB_CONTROL_DELETE removes the job from
// the queue (ERROR_INVALID_PARAMETER when the printer has no such job); other
// levels and commands give ERROR_NOT_SUPPORTED.
VARDWINSPOOL_EXPORT BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob,
                                 DWORD Command);
VARDWINSPOOL_EXPORT BOOL ClosePrinter(HANDLE hPrinter);
// The local spooler's ports (CSpoolerPorts); a server name other than the
// local one (null or empty) gives ERROR_INVALID_NAME.
VARDWINSPOOL_EXPORT BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                                    LPDWORD pcbNeeded, LPDWORD pcReturned);
// Passes a command to the monitor behind an administration channel; TRUE when
// it got there, with the monitor's result in *pdwStatus.
VARDWINSPOOL_EXPORT BOOL XcvDataW(HANDLE hXcv, LPCWSTR pszDataName, LPBYTE pInputData,
                                  DWORD cbInputData, LPBYTE pOutputData, DWORD cbOutputData,
                                  LPDWORD pcbOutputNeeded, LPDWORD pdwStatus);
