// The print spooler's port-monitor interface and its client functions, as
// Vardeo's spooler host and port monitor speak them.
//
// A port monitor exports InitializePrintMonitor2 (given a MONITORINIT, returns
// its MONITOR2 table) and, for hosts of the first generation,
// InitializePrintMonitor (given a registry root, returns a MONITOREX). The
// host reaches the monitor's registry root only through the MONITORREG
// functions, which take wide names and hand back opaque key handles.
//
// Structures that hold pointers have the sizes of this build (sizeof); the
// size fields of the tables carry those sizes.
#pragma once

#include "platform/Registry.h"
#include "platform/WinTypes.h"

using PHANDLE = HANDLE*;
using ACCESS_MASK = DWORD;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;
static_assert(sizeof(COMMTIMEOUTS) == 20);

// Registry functions that the spooler lends a monitor. Every call carries the
// spooler's handle from MONITORINIT; results are system error codes.
struct MONITORREG {
    DWORD cbSize;
    LONG(*fpCreateKey)
    (HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired, void* pSecurityAttributes,
     PHANDLE phckResult, LPDWORD pdwDisposition, HANDLE hSpooler);
    LONG(*fpOpenKey)
    (HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult, HANDLE hSpooler);
    LONG (*fpCloseKey)(HANDLE hcKey, HANDLE hSpooler);
    LONG (*fpDeleteKey)(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
    // *pcchName: in, the buffer's size in characters; out, the name's length.
    LONG(*fpEnumKey)
    (HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, LPDWORD pcchName, FILETIME* pftLastWriteTime,
     HANDLE hSpooler);
    LONG(*fpQueryInfoKey)
    (HANDLE hcKey, LPDWORD pcSubKeys, LPDWORD pcbKey, LPDWORD pcValues, LPDWORD pcbValue,
     LPDWORD pcbData, LPDWORD pcbSecurityDescriptor, FILETIME* pftLastWriteTime, HANDLE hSpooler);
    // String data (REG_SZ) is wide text with its NUL; sizes are in bytes.
    LONG(*fpSetValue)
    (HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData,
     HANDLE hSpooler);
    LONG (*fpDeleteValue)(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler);
    LONG(*fpEnumValue)
    (HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, LPDWORD pcbValue, LPDWORD pType, LPBYTE pData,
     LPDWORD pcbData, HANDLE hSpooler);
    LONG(*fpQueryValue)
    (HANDLE hcKey, LPCWSTR pszValue, LPDWORD pType, LPBYTE pData, LPDWORD pcbData, HANDLE hSpooler);
};

// What the spooler hands a second-generation monitor; its address is the
// monitor handle.
struct MONITORINIT {
    DWORD cbSize;
    HANDLE hSpooler;
    HANDLE hckRegistryRoot;
    const MONITORREG* pMonitorReg;
    BOOL bLocal;
    LPCWSTR pszServerName;
};

// Second-generation table: every entry that concerns the monitor as a whole
// takes the monitor handle.
struct MONITOR2 {
    DWORD cbSize;
    BOOL(*pfnEnumPorts)
    (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
     LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
    BOOL(*pfnOpenPortEx)
    (HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
     void* pMonitor2);
    BOOL(*pfnStartDocPort)
    (HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL(*pfnAddPortEx)
    (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL (*pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(*pfnGetPrinterDataFromPort)
    (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer,
     LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL(*pfnXcvOpenPort)
    (HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD(*pfnXcvDataPort)
    (HANDLE hXcv, LPCWSTR pszDataName, const BYTE* pInputData, DWORD cbInputData,
     LPBYTE pOutputData, DWORD cbOutputData, LPDWORD pcbOutputNeeded);
    BOOL (*pfnXcvClosePort)(HANDLE hXcv);
    void (*pfnShutdown)(HANDLE hMonitor);
    DWORD(*pfnSendRecvBidiDataFromPort)
    (HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction, void* pReqData, void** ppResData);
};

// First-generation table: no monitor handle anywhere.
struct MONITOR {
    BOOL(*pfnEnumPorts)
    (LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(LPWSTR pName, PHANDLE pHandle);
    BOOL(*pfnOpenPortEx)
    (LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, MONITOR* pMonitor);
    BOOL(*pfnStartDocPort)
    (HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL (*pfnAddPortEx)(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL (*pfnConfigurePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL(*pfnGetPrinterDataFromPort)
    (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer,
     LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL (*pfnXcvOpenPort)(LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD(*pfnXcvDataPort)
    (HANDLE hXcv, LPCWSTR pszDataName, const BYTE* pInputData, DWORD cbInputData,
     LPBYTE pOutputData, DWORD cbOutputData, LPDWORD pcbOutputNeeded);
    BOOL (*pfnXcvClosePort)(HANDLE hXcv);
};

struct MONITOREX {
    DWORD dwMonitorSize; // sizeof(MONITOR)
    MONITOR Monitor;
};

using InitializePrintMonitor2Proc = MONITOR2* (*)(MONITORINIT* pMonitorInit, PHANDLE phMonitor);
using InitializePrintMonitorProc = MONITOREX* (*)(LPWSTR pRegistryRoot);

// The monitor's user interface, from InitializePrintMonitorUI of the library
// that its "MonitorUI" command names. hWnd is the window the printer settings
// show their dialogs over (may be null). AddPortUI hands the new port's name
// out in fixed global memory (GMEM_FIXED): the caller frees it with
// GlobalFree(GlobalHandle(name)).
struct MONITORUI {
    DWORD dwMonitorUISize; // sizeof(MONITORUI)
    BOOL(*pfnAddPortUI)
    (LPCWSTR pszServer, HWND hWnd, LPCWSTR pszMonitorNameIn, LPWSTR* ppszPortNameOut);
    BOOL (*pfnConfigurePortUI)(LPCWSTR pszServer, HWND hWnd, LPCWSTR pszPortName);
    BOOL (*pfnDeletePortUI)(LPCWSTR pszServer, HWND hWnd, LPCWSTR pszPortName);
};

using InitializePrintMonitorUIProc = MONITORUI* (*)();

// ---- spooler client functions ("winspool.drv") ---------------------------

constexpr DWORD JOB_CONTROL_PAUSE = 1;
constexpr DWORD JOB_CONTROL_RESUME = 2;
constexpr DWORD JOB_CONTROL_CANCEL = 3;
constexpr DWORD JOB_CONTROL_RESTART = 4;
constexpr DWORD JOB_CONTROL_DELETE = 5;

struct PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    void* pDevMode;
    ACCESS_MASK DesiredAccess;
};

struct PORT_INFO_1W {
    LPWSTR pName;
};

struct PORT_INFO_2W {
    LPWSTR pPortName;
    LPWSTR pMonitorName;
    LPWSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
};

constexpr DWORD PORT_TYPE_WRITE = 1;

using OpenPrinterWProc = BOOL (*)(LPWSTR pPrinterName, PHANDLE phPrinter,
                                  PRINTER_DEFAULTSW* pDefault);
using SetJobWProc = BOOL (*)(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
using ClosePrinterProc = BOOL (*)(HANDLE hPrinter);

constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

// Access to a print server (an administration channel is opened on one).
constexpr ACCESS_MASK SERVER_ACCESS_ADMINISTER = 0x00000001;
constexpr ACCESS_MASK SERVER_ACCESS_ENUMERATE = 0x00000002;

struct PRINTER_DEFAULTSA {
    LPSTR pDatatype;
    void* pDevMode;
    ACCESS_MASK DesiredAccess;
};

using OpenPrinterAProc = BOOL (*)(LPSTR pPrinterName, PHANDLE phPrinter,
                                  PRINTER_DEFAULTSA* pDefault);
// Levels 1 (PORT_INFO_1W) and 2 (PORT_INFO_2W): structures from the start of
// the buffer, their strings packed from its end.
using EnumPortsWProc = BOOL (*)(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned);
// TRUE when the command reached the monitor; its own result is in *pdwStatus.
using XcvDataWProc = BOOL (*)(HANDLE hXcv, LPCWSTR pszDataName, LPBYTE pInputData,
                              DWORD cbInputData, LPBYTE pOutputData, DWORD cbOutputData,
                              LPDWORD pcbOutputNeeded, LPDWORD pdwStatus);
