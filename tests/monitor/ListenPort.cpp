/*
 * Takes a port from PickFreePort and exports it as VARDEO_PORT until destruction unsets it.
 */
#include "tests/monitor/ListenPort.h"

#include "tests/monitor/NotifyClient.h"

#include <cstdlib>
#include <string>

ListenPort::ListenPort() : m_number(PickFreePort()) {
    ::setenv("VARDEO_PORT", std::to_string(m_number).c_str(), 1);
}

ListenPort::~ListenPort() {
    ::unsetenv("VARDEO_PORT");
}
