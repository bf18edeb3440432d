/*
 * Manages a machine account for one test. The constructor creates the account with useradd, with
 * its home under the scheduler's directory, unless the name already exists. The destructor stops
 * the account's monitor and deletes the account only if it was made here. Run executes a command
 * as the user through setpriv, with a cleared environment plus the scheduler's client prefix, and
 * Print and SetUpSigning are built on Run. StartMonitor spawns vardmonitor directly so that it can
 * keep the process id for StopMonitor, then polls the user's monitor endpoint until the endpoint
 * is served.
 */
#include "tests/cups/TestUser.h"

#include "jobs/CMonitorEndpoint.h"
#include "tests/cups/CupsScheduler.h"
#include "tests/support/TempHome.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace {
// No NSS database and no PKCS #11 module of the machine: the users sign with
// the certificates made for them.
constexpr char kNoTokens[] = "VARDEO_NSS_DB= VARDEO_PKCS11_MODULES= ";
} // namespace
using namespace std::chrono_literals;

extern char** environ;

TestUser::TestUser(const CupsScheduler& scheduler, const std::string& name)
    : m_scheduler(scheduler), m_name(name) {
    // Never an account that exists already: that one is not ours to remove.
    if (::getpwnam(name.c_str()))
        return;
    // -m creates the home and UMASK=077 keeps it private. m_bMade becomes true only when useradd
    // exits with status 0.
    m_bMade = RunShell("useradd -m -K UMASK=077 -s /bin/sh -d " + ShellQuote(Home()) + " " +
                       ShellQuote(name))
                  .status == 0;
}

TestUser::~TestUser() {
    StopMonitor();
    // -r also removes the home and its files. The call runs only for accounts this object made.
    if (m_bMade)
        RunShell("userdel -r -f " + ShellQuote(m_name) + " 2>/dev/null");
}

std::string TestUser::Home() const {
    return m_scheduler.Dir() + "/homes/" + m_name;
}

Outcome TestUser::Run(const std::string& command) const {
    // env -i drops the test's environment. ClientEnv() is placed directly before "sh", so its
    // prefix must end in a separator. "cd &&" runs the command from the user's home.
    return RunShell("setpriv --reuid=" + ShellQuote(m_name) + " --regid=" + ShellQuote(m_name) +
                    " --init-groups env -i HOME=" + ShellQuote(Home()) +
                    " USER=" + ShellQuote(m_name) +
                    " PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen " + kNoTokens +
                    m_scheduler.ClientEnv() + "sh -c " + ShellQuote("cd && " + command));
}

int TestUser::Print(const std::string& args, std::string* output) const {
    Outcome lp = Run("lp -d Vardeo " + args);
    if (output)
        *output = lp.output;
    std::smatch id;
    // The id comes from lp's "request id is Vardeo-12 ..." line, which here gives 12. A failed lp,
    // or output without such a line, gives 0.
    if (lp.status != 0 || !std::regex_search(lp.output, id, std::regex("Vardeo-([0-9]+)")))
        return 0;
    return std::atoi(id[1].str().c_str());
}

void TestUser::SetUpSigning() const {
    const std::string vardeo = ShellQuote(BuildDir() + "/bin/vardeo");
    // The steps are joined with &&, so no settings are written if making the certificate fails.
    // The outcome is not returned.
    Run("mkdir -p " + ShellQuote(SavedDir()) + " && " + vardeo + " cert new " +
        ShellQuote(m_name + " Signer") + " && " + vardeo + " settings set CertificateName " +
        ShellQuote(m_name + " Signer") + " && " + vardeo + " settings set SendEmail 1 && " +
        vardeo + " settings set SaveDir " + ShellQuote(SavedDir()));
}

bool TestUser::StartMonitor() {
    const std::string program = BuildDir() + "/bin/vardmonitor";
    const std::string home = "HOME=" + Home();
    const std::string user = "--reuid=" + m_name;
    const std::string group = "--regid=" + m_name;
    const std::string log = Home() + "/vardmonitor.log";
    // The c_str pointers stay valid because the strings they come from outlive posix_spawn.
    // setpriv runs env, which clears the environment before starting vardmonitor.
    std::vector<const char*> args = {"setpriv",
                                     user.c_str(),
                                     group.c_str(),
                                     "--init-groups",
                                     "env",
                                     "-i",
                                     home.c_str(),
                                     "PATH=/usr/bin:/bin",
                                     "QT_QPA_PLATFORM=offscreen",
                                     program.c_str(),
                                     "-noicon",
                                     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The monitor's stdout is appended to its log, and stderr is duplicated onto the same file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = ::posix_spawn(&m_monitor, "/usr/bin/setpriv", &actions, nullptr,
                           const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Setting -1 tells StopMonitor there is nothing to stop.
    if (rc != 0) {
        m_monitor = -1;
        return false;
    }
    // If this returns false, the process has still been started, and StopMonitor stops it through
    // m_monitor.
    std::optional<CJobPlaces> places = CJobPlaces::ForUserName(m_name);
    if (!places)
        return false;
    const CMonitorEndpoint endpoint(*places);
    // Polls 200 times at 50 ms each, so it waits up to 10 s.
    for (int i = 0; i < 200; ++i) {
        if (endpoint.IsServed())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void TestUser::StopMonitor() {
    // waitpid reaps the stopped monitor. The check for > 0 skips both -1 and 0.
    if (m_monitor > 0) {
        ::kill(m_monitor, SIGTERM);
        ::waitpid(m_monitor, nullptr, 0);
        m_monitor = -1;
    }
}

std::vector<std::string> TestUser::Saved() const {
    return PdfFilesByNumber(SavedDir());
}

std::vector<std::string> TestUser::WaitForSaved(std::size_t count, int seconds) const {
    return WaitForPdfFiles(SavedDir(), count, std::chrono::seconds(seconds));
}
