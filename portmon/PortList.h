// How the monitor lists its ports: the sub-keys of "Ports" below its registry
// root, in the registry's order, to the spooler (EnumPorts); and how it asks
// the spooler which ports exist at all, across every monitor
// (IsPortListed, through "winspool.drv").
//
// EnumPorts fills levels 1 (PORT_INFO_1W) and 2 (PORT_INFO_2W): the structures
// from the start of the buffer, one per port, their strings packed from the
// buffer's end downwards (port name, then monitor name and description). The
// bytes needed are sizeof the structure plus each wide string with its NUL.
// The ports are read once and both sized and filled from that reading, so a
// port added meanwhile can never overrun the caller's buffer.
#pragma once

#include "platform/SpoolerTypes.h"

// Longest port name (characters, without the NUL) the listing reads; a longer
// key name ends the list.
constexpr DWORD kEnumNameChars = 64;
// Bytes of a description as the listing reads it.
constexpr DWORD kEnumDescriptionBytes = 64;
// The first buffer IsPortListed offers the spooler.
constexpr DWORD kPortListBytes = 4096;

// TRUE with *pcReturned ports; FALSE with ERROR_INVALID_LEVEL (levels other
// than 1 and 2) or ERROR_INSUFFICIENT_BUFFER (*pcbNeeded set). In first-
// generation mode (no monitor handle) a server name gives FALSE without a
// last error. No "Ports" key: TRUE with no ports.
BOOL EnumPorts(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned);
BOOL EnumPortsFirstGeneration(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                              LPDWORD pcbNeeded, LPDWORD pcReturned);

// TRUE when the local spooler lists a port named exactly `name` (8-bit), of
// any monitor. A spooler that cannot be asked counts as not listing it.
BOOL IsPortListed(const char* name);
