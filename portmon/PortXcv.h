// The administration channel (Xcv): the spooler opens it for a client that
// names the monitor or one of its ports, passes each command through, and
// closes it. Every command carries its port name (wide, with NUL) or a whole
// PortConfig record in its input.
//
//   "AddPort"     admin   0 added; 87 invalid or listed name, registry failure
//   "DeletePort"  admin   0 deleted; 87 not deleted
//   "MonitorUI"           wide path of this library; 122 (needed set) when small
//   "PortExists"          1802 when the spooler lists the name, else 0
//   "GetConfig"           a 776-byte PortConfig; 122 when smaller; 87 no key
//   "SetConfig"   admin   0 stored; 87 invalid record or key not writable
//   anything else         87
//
// "admin" commands give 5 (ERROR_ACCESS_DENIED) unless the spooler granted
// SERVER_ACCESS_ADMINISTER when the channel was opened. Inputs are read only
// within their given size: a name must end in its NUL inside it, a record
// must be whole. The channel handle is a movable block checked against the
// block table and its 524 tag; anything else gives 87.
#pragma once

#include "platform/SpoolerTypes.h"

constexpr DWORD kXcvContextTag = 524;

struct XcvContext {
    DWORD cbSize;          // kXcvContextTag
    HANDLE hMonitor;       // as given to XcvOpenPort
    DWORD dwGrantedAccess; // SERVER_ACCESS_ADMINISTER allows changes
};

BOOL XcvOpenPort(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
DWORD XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, const BYTE* pInputData, DWORD cbInputData,
                  LPBYTE pOutputData, DWORD cbOutputData, LPDWORD pcbOutputNeeded);
BOOL XcvClosePort(HANDLE hXcv);
