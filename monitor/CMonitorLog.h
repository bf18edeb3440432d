// What the monitor program has to say without a window: a notification it
// refused, why it cannot start. One line "vardmonitor: ..." on stderr; when
// stderr is not a terminal (the program was started by the desktop or a
// script), the line also goes to the monitor's log, MonitorLog() of this
// user's places (unless stderr already is that file).
#pragma once

#include <string>

class CMonitorLog {
public:
    static void Line(const std::string& text);
};
