// System error codes (last-error values, the results of spooler and port
// monitor calls) in words for people, with the code as a detail:
// "access denied (error 5)", "the port's settings are missing (error
// 0x80040152)". A code without words of its own says so.
#pragma once

#include "platform/WinTypes.h"

#include <string>

std::string SystemErrorText(DWORD code);
