// One entry of the passwd database, copied out of it: what the system knows
// of a user by name alone, without any of the user's session variables.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

class CUserAccount {
public:
    // The user named `userName`; nothing when there is no such user.
    static std::optional<CUserAccount> Find(const std::string& userName);

    const std::string& Name() const { return m_strName; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }
    const std::string& Home() const { return m_strHome; }

private:
    CUserAccount(std::string name, uid_t uid, gid_t gid, std::string home)
        : m_strName(std::move(name)), m_uid(uid), m_gid(gid), m_strHome(std::move(home)) {}

    std::string m_strName;
    uid_t m_uid;
    gid_t m_gid;
    std::string m_strHome;
};
