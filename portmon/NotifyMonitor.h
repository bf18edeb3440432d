// The client side of the job notification: tells the monitor program that a
// job file is ready. One TCP connection to 127.0.0.1 on the notification port
// (vardeo::NotificationPort()); the path and its NUL go out in one send, the
// sending direction is shut down, and one receive of at most 256 bytes must
// read "OK" up to its NUL.
//
// There is no time limit of its own: the monitor answers once it has finished
// the job in hand, so the caller waits as long as the socket layer does. A port
// that nobody listens on refuses the connection at once.
#pragma once

#include "platform/WinTypes.h"

constexpr std::size_t kNotifyReplyBytes = 256;

// TRUE when the monitor program answered "OK".
BOOL NotifyMonitor(const char* path);
