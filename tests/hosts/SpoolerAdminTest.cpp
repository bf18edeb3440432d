// The spooler's port administration as its clients see it: EnumPortsW and the
// administration channels of "winspool.drv", who is granted the right to
// change ports, and `vardeo port` end to end.
#include "hosts/spooler/CPortMonitorHost.h"
#include "hosts/spooler/CSpooler.h"
#include "hosts/winspool/WinspoolClient.h"
#include "tests/portmon/PortKeys.h"

#include "tests/support/OtherUser.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include "platform/Environment.h"
#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Byte length of `text` with its terminating null, as the Xcv input size needs it; u"Vardeo2:" has
// 8 characters, so (8 + 1) * 2 = 18 bytes.
DWORD W(const std::u16string& text) {
    return DWORD((text.size() + 1) * sizeof(WCHAR));
}

// Loads "winspool.drv" for each test and resolves the six client functions the tests call through
// pointers; m_home gives each test its own home, in which MakePortAndPrinter creates port Vardeo1:
// and printer Vardeo.
class SpoolerAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test calls through these pointers, so a missing export stops the test in SetUp
        // rather than crashing on a null call.
        m_module = LoadLibraryA("winspool.drv");
        ASSERT_NE(m_module, nullptr);
        m_open = GetProc<OpenPrinterWProc>(m_module, "OpenPrinterW");
        m_openA = GetProc<OpenPrinterAProc>(m_module, "OpenPrinterA");
        m_close = GetProc<ClosePrinterProc>(m_module, "ClosePrinter");
        m_xcv = GetProc<XcvDataWProc>(m_module, "XcvDataW");
        m_enum = GetProc<EnumPortsWProc>(m_module, "EnumPortsW");
        m_setJob = GetProc<SetJobWProc>(m_module, "SetJobW");
        ASSERT_TRUE(m_open && m_openA && m_close && m_xcv && m_enum && m_setJob);
    }
    void TearDown() override {
        // SetUp can fail before the module is loaded, so TearDown frees it only when it was
        // loaded.
        if (m_module)
            FreeLibrary(m_module);
    }

    // Setup fails the test on error. Its report is ignored, because only the port and printer it
    // leaves behind are needed.
    void MakePortAndPrinter() {
        std::string error, report;
        ASSERT_TRUE(CSpooler().Setup(error, report)) << error;
    }

    // The handle, or null with the last error in `error`.
    HANDLE Open(const std::u16string& name, ACCESS_MASK access, DWORD* error = nullptr) {
        // The name is copied because OpenPrinterW takes a non-const pointer. The last error is
        // cleared first, so `error` is left untouched when the open succeeds.
        std::u16string copy = name;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
        HANDLE h = nullptr;
        SetLastError(0);
        if (!m_open(copy.data(), &h, &defaults) && error)
            *error = GetLastError();
        return h;
    }

    // The monitor's status for a command with a port name.
    DWORD Send(HANDLE h, const char16_t* command, const std::u16string& name) {
        // `status` starts nonzero, so a call that never writes it cannot pass for ERROR_SUCCESS.
        // The XcvDataW call itself must succeed; the monitor's answer arrives only in `status`.
        DWORD needed = 0, status = 0xDEAD;
        std::u16string copy = name;
        EXPECT_TRUE(m_xcv(h, command, reinterpret_cast<LPBYTE>(copy.data()), W(copy), nullptr, 0,
                          &needed, &status));
        return status;
    }

    // Declared first, so it is constructed before the module is loaded and destroyed after it is
    // freed.
    TempHome m_home;
    HMODULE m_module = nullptr;
    OpenPrinterWProc m_open = nullptr;
    OpenPrinterAProc m_openA = nullptr;
    ClosePrinterProc m_close = nullptr;
    XcvDataWProc m_xcv = nullptr;
    EnumPortsWProc m_enum = nullptr;
    SetJobWProc m_setJob = nullptr;
};

} // namespace

TEST_F(SpoolerAdmin, EnumPortsWListsTheFilePortAndEveryMonitorsPorts) {
    MakePortAndPrinter();
    // FILE: with "Local Port" and "Print to File", then Vardeo1: of the Vardeo monitor.
    struct Case {
        DWORD level;
        DWORD needed;
    } cases[] = {
        {1, DWORD(2 * sizeof(PORT_INFO_1W) + 12 + 18)},
        {2, DWORD(2 * sizeof(PORT_INFO_2W) + (12 + 22 + 28) + (18 + 40 + 40))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        DWORD needed = 0, count = 0;
        SetLastError(0);
        // A null buffer of size 0 must fail and still report the exact size needed.
        EXPECT_FALSE(m_enum(nullptr, c.level, nullptr, 0, &needed, &count));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(needed, c.needed);
        // The buffer is 64-bit words so the structures at its start are aligned; needed / 8 + 1
        // words always holds at least `needed` bytes.
        std::vector<std::uint64_t> words(c.needed / 8 + 1);
        auto* buffer = reinterpret_cast<LPBYTE>(words.data());
        // One byte short of the reported size must still be refused, so the size is exact and not
        // a bound.
        EXPECT_FALSE(m_enum(nullptr, c.level, buffer, c.needed - 1, &needed, &count));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        ASSERT_TRUE(m_enum(nullptr, c.level, buffer, c.needed, &needed, &count));
        ASSERT_EQ(count, 2u);
        if (c.level == 1) {
            auto* info = reinterpret_cast<PORT_INFO_1W*>(buffer);
            EXPECT_EQ(WideView(info[0].pName), u"FILE:");
            EXPECT_EQ(WideView(info[1].pName), u"Vardeo1:");
            // The strings are packed from the end of the buffer backwards, so FILE:'s 12-byte name
            // takes the last 12 bytes.
            EXPECT_EQ(reinterpret_cast<LPBYTE>(info[0].pName), buffer + c.needed - 12);
        } else {
            auto* info = reinterpret_cast<PORT_INFO_2W*>(buffer);
            EXPECT_EQ(WideView(info[0].pMonitorName), u"Local Port");
            EXPECT_EQ(WideView(info[1].pPortName), u"Vardeo1:");
            EXPECT_EQ(WideView(info[1].pMonitorName), u"Vardeo Port Monitor");
            EXPECT_EQ(WideView(info[1].pDescription), u"Vardeo Port Monitor");
            EXPECT_EQ(info[1].fPortType, PORT_TYPE_WRITE);
        }
    }
    DWORD needed = 0, count = 0;
    // Only levels 1 and 2 are answered, and only the local machine: a server name is refused
    // before any size is reported.
    EXPECT_FALSE(m_enum(nullptr, 3, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    std::u16string server = u"\\\\elsewhere";
    EXPECT_FALSE(m_enum(server.data(), 1, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(SpoolerAdmin, XcvNamesOpenAdministrationChannels) {
    MakePortAndPrinter();
    struct Case {
        std::u16string name;
        DWORD error;
    } refused[] = {
        {u",XcvMonitor Nobody", ERROR_INVALID_PRINTER_NAME},
        {u",XcvPort FILE:", ERROR_INVALID_PRINTER_NAME},
        {u",Xcv Vardeo1:", ERROR_INVALID_PRINTER_NAME},
        {u"\\\\server\\,XcvMonitor Vardeo Port Monitor", ERROR_INVALID_PRINTER_NAME},
    };
    for (const Case& c : refused) {
        DWORD error = 0;
        EXPECT_EQ(Open(c.name, SERVER_ACCESS_ADMINISTER, &error), nullptr);
        EXPECT_EQ(error, c.error) << WideToUtf8(c.name);
    }

    // The user interface's way: 8-bit name, administer access.
    char name[] = ",XcvMonitor Vardeo Port Monitor";
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE monitor = nullptr;
    // The 8-bit entry point must reach the same channel as OpenPrinterW.
    ASSERT_TRUE(m_openA(name, &monitor, &defaults));
    EXPECT_EQ(Send(monitor, u"AddPort", u"Vardeo2:"), ERROR_SUCCESS);
    // PortExists reports an existing port as ERROR_PRINTER_ALREADY_EXISTS, and FILE: counts even
    // though another monitor owns it.
    EXPECT_EQ(Send(monitor, u"PortExists", u"FILE:"), ERROR_PRINTER_ALREADY_EXISTS);
    // A channel handle is not a printer handle, so job control on it fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(m_setJob(monitor, 1, 0, nullptr, JOB_CONTROL_CANCEL), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD needed = 0, status = 0;
    // A null status pointer is refused with ERROR_INVALID_PARAMETER rather than written through.
    EXPECT_FALSE(m_xcv(monitor, u"PortExists", nullptr, 0, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(m_close(monitor));

    // A port, listed or not, opens its monitor; deleting a missing one gives 87.
    HANDLE port = Open(u",XcvPort Vardeo2:", SERVER_ACCESS_ADMINISTER);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(Send(port, u"DeletePort", u"Vardeo2:"), ERROR_SUCCESS);
    EXPECT_TRUE(m_close(port));
    // The port was just deleted, yet XcvPort still opens the monitor's channel. Only the monitor's
    // second DeletePort reports the missing port.
    port = Open(u",XcvPort Vardeo2:", SERVER_ACCESS_ADMINISTER);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(Send(port, u"DeletePort", u"Vardeo2:"), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(m_close(port));
    // `port` is closed at this point, so the handle must be rejected and not reused.
    EXPECT_FALSE(m_xcv(port, u"PortExists", nullptr, 0, nullptr, 0, &needed, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A printer handle is no channel.
    HANDLE printer = Open(u"Vardeo", 0);
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(m_xcv(printer, u"PortExists", nullptr, 0, nullptr, 0, &needed, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(m_close(printer));
    // Vardeo2: was added and then deleted, so only the port made by Setup remains.
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo1:"});
}

TEST_F(SpoolerAdmin, AdministerAccessOnlyForOwnersWhoAskForIt) {
    MakePortAndPrinter();
    // Giving the home to another user needs chown, which only root may do here, so the Other cases
    // run only as root.
    const bool root = ::geteuid() == 0;
    enum class Home { Mine, Other, Missing };
    struct Case {
        const char* what;
        Home home;
        ACCESS_MASK asked;
        DWORD openError; // 0: opens
        DWORD addStatus; // "AddPort" when it opens
    } cases[] = {
        {"owner asks", Home::Mine, SERVER_ACCESS_ADMINISTER, 0, ERROR_SUCCESS},
        {"owner does not ask", Home::Mine, SERVER_ACCESS_ENUMERATE, 0, ERROR_ACCESS_DENIED},
        {"other user's home, asks", Home::Other, SERVER_ACCESS_ADMINISTER, ERROR_ACCESS_DENIED, 0},
        {"other user's home, reads", Home::Other, 0, 0, ERROR_ACCESS_DENIED},
        {"home still to be made", Home::Missing, SERVER_ACCESS_ADMINISTER, 0, ERROR_SUCCESS},
    };
    // Each case that reaches the port name takes the next number. A skipped Other case continues
    // before the increment, so it uses no number.
    int next = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home == Home::Other && !root)
            continue; // cannot give the home to someone else
        std::string home = m_home.Path();
        if (c.home == Home::Other) {
            // The home now belongs to another user, so the caller is no longer its owner.
            ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
        }
        if (c.home == Home::Missing)
            ::setenv("VARDEO_HOME", (home + "/fresh").c_str(), 1);
        std::u16string port = u"Vardeo" + Utf8ToWide(std::to_string(next++)) + u":";
        DWORD error = 0;
        HANDLE h = Open(u",XcvMonitor Vardeo Port Monitor", c.asked, &error);
        EXPECT_EQ(error, c.openError);
        if (h) {
            EXPECT_EQ(Send(h, u"AddPort", port), c.addStatus);
            // Reading works with any granted access, while AddPort needs administer access to have
            // been both asked for and granted.
            EXPECT_EQ(Send(h, u"PortExists", u"Vardeo1:"),
                      c.home == Home::Missing ? ERROR_SUCCESS : ERROR_PRINTER_ALREADY_EXISTS);
            EXPECT_TRUE(m_close(h));
        }
        if (c.home == Home::Other) {
            // Ownership and VARDEO_HOME are restored after every case, so the next case starts
            // from the caller's own home.
            ASSERT_EQ(::chown(home.c_str(), ::geteuid(), ::getegid()), 0);
        }
        ::setenv("VARDEO_HOME", home.c_str(), 1);
    }
    // Only the first case added a port to this home. The Missing case added its port under
    // "fresh", and the others were refused.
    std::vector<std::string> expected{"Vardeo1:", "Vardeo2:"};
    EXPECT_EQ(PortKeys(), expected) << "only the owner who asked added a port here";
}

TEST_F(SpoolerAdmin, SetupAddsItsPortThroughTheMonitorAndRefusesOtherPorts) {
    std::string error, report;
    CSpooler spooler;
    ASSERT_TRUE(spooler.Setup(error, report)) << error;
    EXPECT_EQ(report, "port Vardeo1: created\nprinter Vardeo on Vardeo1: created\n");
    // FILE: belongs to Local Port, so Setup may not put a printer on it.
    EXPECT_FALSE(spooler.Setup(error, report, "Files", "FILE:"));
    EXPECT_NE(error.find("belongs to Local Port"), std::string::npos) << error;
    if (::geteuid() == 0) {
        // With the home given to another user, even root is refused when adding a port, and the
        // error names the home's owner.
        ASSERT_EQ(::chown(m_home.Path().c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_FALSE(spooler.Setup(error, report, "Second", "Vardeo2:"));
        EXPECT_NE(error.find("access denied (error 5) (run as the owner of " + m_home.Path() + ")"),
                  std::string::npos)
            << error;
        // Ownership goes back to root, because this branch runs only as root.
        ASSERT_EQ(::chown(m_home.Path().c_str(), 0, 0), 0);
    }
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo1:"});
}

TEST_F(SpoolerAdmin, PortCommandsEndToEnd) {
    struct Step {
        std::string args;
        int status;
        std::string output;
    } steps[] = {
        {"port list", 0, "FILE:                Local Port             Print to File\n"},
        {"setup", 0, "port Vardeo1: created\nprinter Vardeo on Vardeo1: created\n"},
        {"port add Vardeo2:", 0, "port Vardeo2: added\n"},
        {"port add Vardeo2:", 1,
         "vardeo: port add: \"Vardeo2:\": the port is already in use (error 1802)\n"},
        {"port add FILE:", 1,
         "vardeo: port add: \"FILE:\": the port is already in use (error 1802)\n"},
        {"port add ../x", 2, ""},
        {"port add 'Vardeo5:,Vardeo6:'", 2, ""},
        {"port exists Vardeo2:", 0, "port Vardeo2: exists\n"},
        {"port exists Vardeo7:", 1, "port Vardeo7: does not exist\n"},
        {"port config Vardeo2: --description 'Empfang 2'", 0,
         "port:        Vardeo2:\ndescription: Empfang 2\ndirectory:   " + m_home.Path() +
             "/jobs/\n"},
        {"port list", 0,
         "FILE:                Local Port             Print to File\n"
         "Vardeo1:             Vardeo Port Monitor    Vardeo Port Monitor\n"
         "Vardeo2:             Vardeo Port Monitor    Empfang 2\n"},
        {"port delete Vardeo2:", 0, "port Vardeo2: deleted\n"},
        {"port delete Vardeo2:", 1,
         "vardeo: port delete: \"Vardeo2:\": no such port (see vardeo port list)\n"},
        {"port config Vardeo2:", 1,
         "vardeo: port config: \"Vardeo2:\": no Vardeo port has that name (see vardeo port "
         "list)\n"},
        {"port delete Vardeo1:", 1,
         "vardeo: port delete: \"Vardeo1:\": printer \"Vardeo\" prints to it (--force deletes "
         "it all the same)\n"},
        {"port delete FILE:", 1,
         "vardeo: port delete: \"FILE:\": no such monitor or port (error 1801)\n"},
        {"port frob", 2, ""},
        {"port add", 2, ""},
        {"port config Vardeo1: --description", 2, ""},
    };
    // The steps share one home and run in order, and each step depends on the state the earlier
    // ones left.
    for (const Step& step : steps) {
        Outcome run = RunVardeo(step.args);
        EXPECT_EQ(run.status, step.status) << step.args << "\n" << run.output;
        if (step.status != 2) {
            EXPECT_EQ(run.output, step.output) << step.args;
        }
    }
    // Vardeo2: was deleted again, and the delete of Vardeo1: was refused because printer Vardeo
    // uses it.
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo1:"});
}

TEST_F(SpoolerAdmin, UnprivilegedUserCannotChangePorts) {
    // Without a second account to run as, nothing here can be tested.
    if (std::string why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    MakePortAndPrinter();
    // A home that anyone may write: only the access check stands in the way.
    for (const auto& entry : fs::recursive_directory_iterator(m_home.Path()))
        if (!entry.is_symlink())
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
    fs::permissions(m_home.Path(), fs::perms::all);
    // The command prefix runs the vardeo program as the other user, with arguments appended after
    // the trailing space.
    const std::string asNobody = AsOtherUserCommand() + ShellQuote(VardeoProgram()) + " ";
    const std::string denied =
        "access denied (error 5) (run as the owner of " + m_home.Path() + ")\n";

    Outcome add = RunShell(asNobody + "port add Vardeo5:");
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.output, "vardeo: port add: " + denied);
    Outcome config = RunShell(asNobody + "port config Vardeo1: --description Mine");
    EXPECT_EQ(config.output, "vardeo: port config: " + denied);
    // Searched for rather than compared whole, since --force may let the command print more around
    // the refusal.
    Outcome remove = RunShell(asNobody + "port delete --force Vardeo1:");
    EXPECT_NE(remove.output.find("vardeo: port delete: \"Vardeo1:\": " + denied), std::string::npos)
        << remove.output;
    // Reading needs no right.
    EXPECT_EQ(RunShell(asNobody + "port exists Vardeo1:").status, 0);
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo1:"});

    // The system-wide state: nobody is neither root nor in lpadmin.
    const std::string machine = m_home.Path() + "/machine";
    // VARDEO_HOME is removed and VARDEO_MACHINE_DIR points into the test's home, so this exercises
    // the system-wide state, whose rule is root or lpadmin.
    Outcome system = RunShell("env -u VARDEO_HOME VARDEO_MACHINE_DIR=" + machine +
                              " HOME=" + m_home.Path() + " " + asNobody + "port add Vardeo5:");
    EXPECT_EQ(system.status, 1);
    EXPECT_EQ(system.output, "vardeo: port add: access denied (error 5) (run as root or as a "
                             "member of lpadmin)\n");
    // A refused add must not even create the machine directory.
    EXPECT_FALSE(fs::exists(machine));
}

namespace {

// The system-wide state (no VARDEO_HOME), made in a directory of the test's
// (VARDEO_MACHINE_DIR) by an administrator whose umask shuts everyone out,
// is still there for every user: a normal user prints through it, into a
// job directory of their own.
TEST(SystemWideState, ASetupMadeByAnAdministratorIsUsedByANormalUserToPrint) {
    TempHome home;
    // 0755 lets the other user reach the machine directory and their own home below it.
    fs::permissions(home.Path(), fs::perms(0755));
    const std::string machine = home.Path() + "/machine";
    const std::string vardeo = ShellQuote(VardeoProgram());
    const std::string systemWide = "env -u VARDEO_HOME VARDEO_MACHINE_DIR=" + machine + " ";
    // umask 077 would make everything private to the administrator, so the permission checks below
    // show that setup sets the modes itself.
    Outcome setup = RunShell("umask 077; " + systemWide + "HOME=" + home.Path() + "/admin " +
                             vardeo + " setup");
    ASSERT_EQ(setup.status, 0) << setup.output;
    for (const auto& entry : fs::recursive_directory_iterator(machine)) {
        const auto perms = entry.status().permissions() & fs::perms::all;
        if (entry.is_directory()) {
            EXPECT_EQ(perms, fs::perms(0755)) << entry.path();
        } else if (entry.path().filename() != "lock") { // taken by administrators only
            EXPECT_EQ(perms, fs::perms(0644)) << entry.path();
        }
    }

    if (std::string why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    const std::string userHome = home.Path() + "/user";
    fs::create_directory(userHome);
    // The user's home is theirs alone (0700), so the job can only be written by that user.
    ASSERT_EQ(::chown(userHome.c_str(), kOtherUser, kOtherUser), 0);
    fs::permissions(userHome, fs::perms::owner_all);
    const std::string document = home.Path() + "/document.pdf";
    WriteFileBytes(document, "%PDF-1.4 printed by a normal user\n");
    fs::permissions(document, fs::perms(0644));

    // TMPDIR points into the user's home so temporary files land where the user may write.
    Outcome print = RunShell(systemWide + "HOME=" + userHome + " TMPDIR=" + userHome + " " +
                             AsOtherUserCommand() + vardeo + " spool " + document);
    EXPECT_EQ(print.status, 0) << print.output;
    const std::string jobs = userHome + "/.local/state/vardeo/jobs";
    // No listener runs here, so the job is written and left waiting in the user's own job
    // directory.
    EXPECT_NE(print.output.find("no monitor is running: the job waits in " + jobs),
              std::string::npos)
        << print.output;
    struct stat st {};
    // The first job of the fresh queue gets id 1, hence the file name 00000001.pdf.
    ASSERT_EQ(::stat((jobs + "/00000001.pdf").c_str(), &st), 0) << print.output;
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(ReadFileBytes(jobs + "/00000001.pdf"), ReadFileBytes(document));
    ASSERT_EQ(::stat(jobs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A normal user still may not change the machine's ports.
    Outcome add = RunShell(systemWide + "HOME=" + userHome + " " + AsOtherUserCommand() + vardeo +
                           " port add Vardeo7:");
    // Printing through the system-wide state does not grant the right to change its ports.
    EXPECT_EQ(add.output, "vardeo: port add: access denied (error 5) (run as root or as a member "
                          "of lpadmin)\n");
}

} // namespace
