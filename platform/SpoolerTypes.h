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
    LONG (*fpCreateKey)
    (HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired, void* pSecurityAttributes,
     PHANDLE phckResult, LPDWORD pdwDisposition, HANDLE hSpooler);
    LONG (*fpOpenKey)
    (HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult, HANDLE hSpooler);
    LONG (*fpCloseKey)(HANDLE hcKey, HANDLE hSpooler);
    LONG (*fpDeleteKey)(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
    // *pcchName: in, the buffer's size in characters; out, the name's length.
    LONG (*fpEnumKey)
    (HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, LPDWORD pcchName, FILETIME* pftLastWriteTime,
     HANDLE hSpooler);
    LONG (*fpQueryInfoKey)
    (HANDLE hcKey, LPDWORD pcSubKeys, LPDWORD pcbKey, LPDWORD pcValues, LPDWORD pcbValue,
     LPDWORD pcbData, LPDWORD pcbSecurityDescriptor, FILETIME* pftLastWriteTime, HANDLE hSpooler);
    // String data (REG_SZ) is wide text with its NUL; sizes are in bytes.
    LONG (*fpSetValue)
    (HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData,
     HANDLE hSpooler);
    LONG (*fpDeleteValue)(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler);
    LONG (*fpEnumValue)
    (HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, LPDWORD pcbValue, LPDWORD pType, LPBYTE pData,
     LPDWORD pcbData, HANDLE hSpooler);
    LONG (*fpQueryValue)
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
    BOOL (*pfnEnumPorts)
    (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
     LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
    BOOL (*pfnOpenPortEx)
    (HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
     void* pMonitor2);
    BOOL (*pfnStartDocPort)
    (HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL (*pfnAddPortEx)
    (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL (*pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnGetPrinterDataFromPort)
    (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer,
     LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL (*pfnXcvOpenPort)
    (HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD (*pfnXcvDataPort)
    (HANDLE hXcv, LPCWSTR pszDataName, const BYTE* pInputData, DWORD cbInputData,
     LPBYTE pOutputData, DWORD cbOutputData, LPDWORD pcbOutputNeeded);
    BOOL (*pfnXcvClosePort)(HANDLE hXcv);
    void (*pfnShutdown)(HANDLE hMonitor);
    DWORD (*pfnSendRecvBidiDataFromPort)
    (HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction, void* pReqData, void** ppResData);
};

// First-generation table: no monitor handle anywhere.
struct MONITOR {
    BOOL (*pfnEnumPorts)
    (LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(LPWSTR pName, PHANDLE pHandle);
    BOOL (*pfnOpenPortEx)
    (LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, MONITOR* pMonitor);
    BOOL (*pfnStartDocPort)
    (HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL (*pfnAddPortEx)(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL (*pfnConfigurePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnGetPrinterDataFromPort)
    (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer,
     LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL (*pfnXcvOpenPort)(LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD (*pfnXcvDataPort)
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
