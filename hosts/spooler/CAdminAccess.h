// Who may change the spooler's state (ports, printers): the spooler grants
// SERVER_ACCESS_ADMINISTER only to such a caller, and only when asked for it.
//
// The system-wide state belongs to root and the members of the group
// "lpadmin"; a private state (VARDEO_HOME) to the owner of that directory,
// or to whoever creates it when it does not exist yet.
#pragma once

#include <string>

constexpr const char* kAdminGroup = "lpadmin";

class CAdminAccess {
public:
    // True when the calling process (its effective user and groups) may change the state.
    static bool MayAdminister();
    // What a refused caller can do: "run as root or as a member of lpadmin",
    // or, for a private state, "run as the owner of <VARDEO_HOME>".
    static std::string RefusalHint();
};
