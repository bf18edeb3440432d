// The user a CUPS job belongs to, and the backend becoming that user.
//
// CUPS runs a backend of mode 0700 as root, with USER=root whatever the job;
// the job's user is the second argument. The backend looks the user up in
// the passwd database and, before it touches a file of the job or loads the
// port monitor, becomes that user for good: supplementary groups
// (initgroups), group and user, then checks that it holds exactly those ids
// and cannot take root's back. HOME, USER and LOGNAME then name the user,
// so the job's places (CJobPlaces) are that user's.
#pragma once

#include "platform/CUserAccount.h"

#include <optional>
#include <string>

class CJobOwner {
public:
    // The user named `userName`; nothing when there is no such user.
    static std::optional<CJobOwner> Find(const std::string& userName);

    const CUserAccount& Account() const { return m_account; }

    // Becomes the user. A process that does not run as root can only be the
    // user it already is. False with `why` when the process is not that user
    // afterwards (it must then do nothing of the job).
    bool Become(std::string& why) const;

private:
    explicit CJobOwner(CUserAccount account) : m_account(std::move(account)) {}

    CUserAccount m_account;
};
