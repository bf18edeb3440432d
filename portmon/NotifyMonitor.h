// The client side of the job notification: tells the monitor program that a
// job file is ready. One connection to this user's monitor socket
// (CMonitorEndpoint, jobs/CMonitorEndpoint.h); the path and its NUL go out in
// one send, the sending direction is shut down, and one receive of at most
// 256 bytes must read "OK" up to its NUL.
//
// There is no time limit of its own: the monitor answers once it has finished
// the job in hand, so the caller waits as long as the socket layer does. When
// no monitor runs, the connection is refused at once and the job file waits
// in the job directory for the next monitor to start.
#pragma once

#include "platform/WinTypes.h"

constexpr std::size_t kNotifyReplyBytes = 256;

// TRUE when the monitor program answered "OK".
BOOL NotifyMonitor(const char* path);
