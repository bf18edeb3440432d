// The one rule for port names, shared by the port monitor (which stores a
// port as a registry key named after it) and the spooler (which binds
// printers to ports in its records and locks a port through a file named
// after it).
//
// A port name is 1 to 63 characters (UTF-16 code units, what a port record
// holds) of valid UTF-8, is not "." or "..", and holds no '/' or '\' (it must
// stay one registry key and one file name), no ',' (printers list their
// ports separated by commas) and no control character (a tab or line end
// would split the spooler's records, and none can be seen in a listing).
#pragma once

#include <cstddef>
#include <string>

class PortName {
public:
    static constexpr std::size_t kMaxChars = 63;

    // Why `name` cannot name a port, in words; null when it can.
    static const char* Fault(const std::string& name);
    static bool IsValid(const std::string& name) { return Fault(name) == nullptr; }
};
