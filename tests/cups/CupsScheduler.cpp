/*
 * Runs a private cupsd for the queue tests, with every path it uses inside one temporary
 * directory. The constructor builds that directory with server root, spool, logs and a ServerBin
 * that links the system's CUPS programs, adds the built filter and a root-only copy of the
 * backend, then writes cupsd.conf and cups-files.conf. Setup runs scripts/cups-setup.sh against
 * that server root, and every client command reaches the scheduler through ClientEnv, which names
 * its socket. WaitForJob, JobLog and PrinterAttributes read back job state, the error log and
 * printer attributes. The destructor releases the users first, then stops cupsd by its pid file,
 * then removes the directory.
 */
#include "tests/cups/CupsScheduler.h"

#include "tests/support/TempHome.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The configuration before the setup script adds its policy: the default
// policy of a fresh CUPS, a domain socket as the only listener.
std::string CupsdConf(const std::string& dir) {
    // Debug logging makes the filter's and backend's messages appear in error_log under each job's
    // tag, which is what JobLog reads; the only listener is a socket inside the directory.
    return "LogLevel debug\n"
           "Listen " +
           dir +
           "/cups.sock\n"
           "Browsing Off\n"
           "WebInterface No\n"
           "DefaultAuthType Basic\n"
           "<Location />\n  Order allow,deny\n  Allow localhost\n</Location>\n"
           "<Policy default>\n"
           "  JobPrivateAccess default\n  JobPrivateValues default\n"
           "  SubscriptionPrivateAccess default\n  SubscriptionPrivateValues default\n"
           "  <Limit Create-Job Print-Job Print-URI Validate-Job>\n    Order deny,allow\n"
           "  </Limit>\n"
           "  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs "
           "Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription "
           "Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job "
           "Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>\n"
           "    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
           "  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class "
           "CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>\n"
           "    AuthType Default\n    Require user @SYSTEM\n    Order deny,allow\n  </Limit>\n"
           "  <Limit Cancel-Job CUPS-Authenticate-Job>\n"
           "    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
           "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
           "</Policy>\n";
}

std::string CupsFilesConf(const std::string& dir) {
    // Every server path lies below dir except DataDir, so the system's own CUPS state is left
    // alone; the filter is run as lp.
    return "ServerRoot " + dir + "/root\nRequestRoot " + dir + "/spool\nTempDir " + dir +
           "/spool/tmp\nCacheDir " + dir + "/cache\nStateDir " + dir + "/state\nServerBin " + dir +
           "/bin\nServerKeychain " + dir + "/ssl\nDataDir /usr/share/cups\nAccessLog " + dir +
           "/log/access_log\nErrorLog " + dir + "/log/error_log\nPageLog " + dir +
           "/log/page_log\nPrintcap " + dir +
           "/printcap\nUser lp\nGroup lp\nSystemGroup root\n"
           "SetEnv VARDEO_MACHINE_DIR " +
           dir +
           "/machine\n"
           // A backend that became another user cannot look for leaks at its end.
           "SetEnv ASAN_OPTIONS detect_leaks=0\n";
}

} // namespace

std::string CupsScheduler::Why() {
    // Root is needed because the backend is installed for root and the test users are created
    // during the run.
    if (::geteuid() != 0)
        return "needs root: the private cupsd runs the backend as root, and the jobs' users "
               "are made for the run";
    for (const char* program : {"/usr/sbin/cupsd", "/usr/sbin/useradd", "/usr/bin/setpriv"})
        if (::access(program, X_OK) != 0)
            return std::string("needs ") + program;
    return {};
}

CupsScheduler::CupsScheduler() {
    // Everyone passes through: the filter runs as lp, jobs as their users.
    std::string pattern = "/tmp/vardeo-cups-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, which the writable data() of a std::string
    // allows.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    m_dir = pattern;
    // mkdtemp creates the directory with mode 0700; 0755 lets lp and the test users pass through
    // it.
    fs::permissions(m_dir, fs::perms(0755));
    for (const char* sub : {"root", "spool", "spool/tmp", "cache", "state", "log", "machine",
                            "homes", "bin/filter", "bin/backend"})
        fs::create_directories(m_dir + "/" + sub);
    fs::permissions(m_dir + "/homes", fs::perms(0755));
    // Everything in /usr/lib/cups except filter and backend is linked as it is; those two are real
    // directories here so the built programs can sit beside the system's.
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups")) {
        const std::string name = entry.path().filename();
        if (name != "filter" && name != "backend")
            fs::create_symlink(entry.path(), m_dir + "/bin/" + name);
    }
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter"))
        fs::create_symlink(entry.path(), m_dir + "/bin/filter/" + entry.path().filename().string());
    // The system filters are linked one by one, so rastertovardeo can be added alongside them.
    fs::create_symlink(BuildDir() + "/lib/cups/filter/rastertovardeo",
                       m_dir + "/bin/filter/rastertovardeo");
    // CUPS runs a backend as root only when no one else may run it.
    const std::string backend = m_dir + "/bin/backend/vardeo";
    fs::copy_file(BuildDir() + "/lib/cups/backend/vardeo", backend);
    fs::permissions(backend, fs::perms(0700));
    WriteFileBytes(ServerRoot() + "/cupsd.conf", CupsdConf(m_dir));
    WriteFileBytes(ServerRoot() + "/cups-files.conf", CupsFilesConf(m_dir));
    // The jobs' places follow the users' passwd entries, never this process's.
    ::unsetenv("VARDEO_HOME");
}

CupsScheduler::~CupsScheduler() {
    // Each TestUser holds a reference to this scheduler, so the users go first while it is still
    // whole.
    m_users.clear();
    Stop();
    std::error_code ec;
    // An error_code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_dir, ec);
}

void CupsScheduler::Stop() {
    std::string pid;
    try {
        pid = ReadFileBytes(m_dir + "/state/cupsd.pid");
    } catch (const std::exception&) {
        return;
    }
    pid_t process = std::atoi(pid.c_str());
    // atoi gives 0 for an unreadable pid, and kill with 0 or a negative pid would signal a group
    // of processes; pid 1 is skipped too.
    if (process <= 1)
        return;
    ::kill(process, SIGTERM);
    // Signal 0 only tests whether the process still exists; up to 100 checks 50 ms apart allow it
    // 5 seconds to end.
    for (int i = 0; i < 100 && ::kill(process, 0) == 0; ++i)
        std::this_thread::sleep_for(50ms);
}

std::string CupsScheduler::ClientEnv() const {
    return "CUPS_SERVER=" + ShellQuote(Socket()) + " ";
}

Outcome CupsScheduler::Setup(const std::string& args) {
    // VARDEO_CUPS_INSTALL=no, the build directory and the private machine directory point the
    // script at this test world; its standard input is closed.
    return RunShell(ClientEnv() + "CUPS_SERVERROOT=" + ShellQuote(ServerRoot()) +
                    " VARDEO_CUPS_INSTALL=no VARDEO_BUILD_DIR=" + ShellQuote(BuildDir()) +
                    " VARDEO_MACHINE_DIR=" + ShellQuote(m_dir + "/machine") + " " +
                    ShellQuote(std::string(VARDEO_SOURCE_DIR) + "/scripts/cups-setup.sh") + " " +
                    args + " </dev/null");
}

TestUser& CupsScheduler::AddUser(char tag) {
    // The pid keeps names unique between runs, so pid 4242 and tag 'a' give "vardcups4242a".
    std::string name = "vardcups" + std::to_string(::getpid()) + tag;
    m_users.push_back(std::make_unique<TestUser>(*this, name));
    return *m_users.back();
}

std::string CupsScheduler::WaitForJob(int id) {
    const std::string job = "Vardeo-" + std::to_string(id) + " ";
    // Up to 600 polls 50 ms apart, 30 seconds in all; the trailing space in "Vardeo-7 " keeps job
    // 7 from matching Vardeo-70.
    for (int i = 0; i < 600; ++i) {
        Outcome open = RunShellStdout(ClientEnv() + "lpstat -W not-completed -o Vardeo");
        if (open.output.find(job) == std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // The completed list is returned whether or not the job finished in time.
    return RunShellStdout(ClientEnv() + "lpstat -W completed -l -o Vardeo").output;
}

std::string CupsScheduler::PrinterAttributes(const std::string& names) const {
    const std::string test = m_dir + "/attributes.test";
    std::string display;
    // Splits names at commas into one DISPLAY line each; for "a,b", "a" is taken with at 0 and
    // comma 1, then "b" with at 2 and comma clamped to 3, and at 4 ends the loop.
    for (std::size_t at = 0; at <= names.size();) {
        std::size_t comma = std::min(names.find(',', at), names.size());
        display += "  DISPLAY " + names.substr(at, comma - at) + "\n";
        at = comma + 1;
    }
    WriteFileBytes(test, "{\n  OPERATION Get-Printer-Attributes\n  GROUP operation-attributes-tag\n"
                         "  ATTR charset attributes-charset utf-8\n"
                         "  ATTR naturalLanguage attributes-natural-language en\n"
                         "  ATTR uri printer-uri $uri\n"
                         "  ATTR keyword requested-attributes " +
                             names + "\n" + display + "}\n");
    // The scheduler's socket, as a host name of an ipp: URI.
    std::string host;
    for (char c : Socket())
        host += c == '/' ? std::string("%2F") : std::string(1, c);
    return RunShell("ipptool " + ShellQuote("ipp://" + host + "/printers/Vardeo") + " " +
                    ShellQuote(test))
        .output;
}

std::string CupsScheduler::JobLog(int id) const {
    // The trailing space keeps job 7's tag from matching the lines of job 70.
    const std::string tag = "[Job " + std::to_string(id) + "] ";
    std::string lines;
    std::string log = ReadFileBytes(ErrorLog());
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        if (line.find(tag) != std::string::npos)
            lines += line + "\n";
        at = end + 1;
    }
    return lines;
}
