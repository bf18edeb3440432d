// Where one user's print jobs travel, computed in one place for the port
// monitor (which writes and announces job files) and the monitor program
// (which listens, takes and delivers them).
//
// Everything lies in the user's private state directory:
//   <state>/jobs                      the job directory (0700)
//   <state>/monitor/vardmonitor.socket   the monitor's local socket, in a
//   <state>/monitor/vardmonitor.lock     directory only the user enters (0700),
//   <state>/monitor/vardmonitor.log      with the monitor's lock and log
// where <state> is VARDEO_HOME when it is set, else
// <home>/.local/state/vardeo. For the current user <home> is $HOME (or the
// passwd entry's); ForUser takes the passwd entry's, so a print service that
// knows only the job's user name finds the same places without any of the
// user's session variables. Nothing is created here.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

struct passwd;

class CJobPlaces {
public:
    static CJobPlaces ForCurrentUser();
    static CJobPlaces ForUser(const passwd& entry);
    // The places of the user named `userName`; nothing when there is no such user.
    static std::optional<CJobPlaces> ForUserName(const std::string& userName);

    const std::string& StateDir() const { return m_strStateDir; }
    uid_t Owner() const { return m_uid; }

    std::string JobDir() const { return m_strStateDir + "/jobs"; }
    std::string MonitorDir() const { return m_strStateDir + "/monitor"; }
    std::string MonitorSocket() const { return MonitorDir() + "/" + kSocketName; }
    std::string MonitorLock() const { return MonitorDir() + "/" + kLockName; }
    std::string MonitorLog() const { return MonitorDir() + "/" + kLogName; }

    // Where the monitor keeps documents it could not deliver (0700):
    // $XDG_DATA_HOME/vardeo/kept, or <VARDEO_HOME>/kept.
    static std::string KeptDocumentsDir();

    static constexpr char kSocketName[] = "vardmonitor.socket";
    static constexpr char kLockName[] = "vardmonitor.lock";
    static constexpr char kLogName[] = "vardmonitor.log";

private:
    CJobPlaces(std::string stateDir, uid_t uid) : m_strStateDir(std::move(stateDir)), m_uid(uid) {}

    std::string m_strStateDir;
    uid_t m_uid;
};
