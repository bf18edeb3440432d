// The port monitor as the spooler host loads and drives it: libvardport.so
// through its exports and tables, the stand-in spooler's queue and registry,
// and a real listener for the job notification.
#include "hosts/spooler/CPortMonitorHost.h"
#include "hosts/spooler/CSpooler.h"
#include "jobs/CJobPlaces.h"
#include "portmon/PortConfig.h"

#include "tests/portmon/TestListener.h"
#include "tests/support/TempHome.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Fills size bytes by a fixed formula, so the same seed always gives the same data and different
// seeds give different data. For example, byte 0 with seed 1 is 7919 & 0xFF = 239. The i >> 7 term
// adds one every 128 bytes, so the sequence does not simply repeat every 256 bytes.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 7)) & 0xFF);
    return data;
}

// Each test gets a fresh home, a spooler set up with its default printer and port, and the monitor
// loaded by the spooler host. Tests reach the monitor only through its MONITOR2 table.
class PortJob : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error, report;
        // Setup must succeed before the host loads the monitor; a failure stops the test and
        // prints error. The report text is not checked.
        ASSERT_TRUE(m_spooler.Setup(error, report)) << error;
        ASSERT_TRUE(m_host.Load(error)) << error;
        m_table = m_host.Table();
    }

    // A queued job of the printer "Vardeo", as the spooler holds it while printing.
    DWORD QueueJob(const std::string& printer = kDefaultPrinterName) {
        // An id of 0 means the queue refused the job. The job is then completed so it stays
        // queued, as a spooled job would while the port prints it.
        DWORD id = m_spooler.Queue().CreateJob(printer, "test");
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(m_spooler.Queue().CompleteJob(id, 0));
        return id;
    }

    HANDLE Open(const std::u16string& port = u"Vardeo1:") {
        // The name is copied because pfnOpenPort takes a writable pointer. If the open fails, the
        // test is marked failed and a null handle comes back, which later calls refuse.
        std::u16string name = port;
        HANDLE h = nullptr;
        EXPECT_TRUE(m_table->pfnOpenPort(m_host.Monitor(), name.data(), &h));
        return h;
    }

    BOOL Start(HANDLE h, DWORD id, std::u16string printer = u"Vardeo") {
        // The printer is taken by value so that data() gives the writable buffer the table asks
        // for. Level 1 is passed with no document info.
        return m_table->pfnStartDocPort(h, printer.data(), id, 1, nullptr);
    }

    BOOL Write(HANDLE h, const std::string& data) {
        DWORD written = 0;
        // The table takes a non-const byte pointer, so the string's buffer is cast. A partial
        // write counts as a test failure: written must be the whole size on success and 0 on
        // failure.
        BOOL ok = m_table->pfnWritePort(h, reinterpret_cast<LPBYTE>(const_cast<char*>(data.data())),
                                        static_cast<DWORD>(data.size()), &written);
        EXPECT_EQ(written, ok ? data.size() : 0u);
        return ok;
    }

    bool InQueue(DWORD id) { return m_spooler.Queue().FindJob(id).has_value(); }
    // The trailing slash lets a file name be appended directly.
    std::string Jobs() { return CJobPlaces::ForCurrentUser().JobDir() + "/"; }
    // Every entry of the job directory, hidden ones included.
    std::vector<std::string> Entries() {
        std::vector<std::string> names;
        // directory_iterator skips "." and "..", so any unnamed or temporary file the monitor
        // keeps while a job runs is counted. It throws if the directory does not exist.
        for (const auto& entry : fs::directory_iterator(Jobs()))
            names.push_back(entry.path().filename());
        // Sorting gives a stable order for comparisons and for indexing Entries()[0].
        std::sort(names.begin(), names.end());
        return names;
    }

    TempHome m_home;
    CSpooler m_spooler;
    CPortMonitorHost m_host;
    const MONITOR2* m_table = nullptr;
};

} // namespace

TEST_F(PortJob, TablesAndExports) {
    // cbSize must equal the MONITOR2 size the host expects.
    EXPECT_EQ(m_table->cbSize, sizeof(MONITOR2));
    // Ports are administered through the Xcv slots; the others stay empty.
    EXPECT_NE(m_table->pfnEnumPorts, nullptr);
    EXPECT_EQ(m_table->pfnOpenPortEx, nullptr);
    for (const void* slot :
         {(const void*)m_table->pfnAddPort, (const void*)m_table->pfnAddPortEx,
          (const void*)m_table->pfnConfigurePort, (const void*)m_table->pfnDeletePort,
          (const void*)m_table->pfnGetPrinterDataFromPort})
        EXPECT_EQ(slot, nullptr);
    EXPECT_NE(m_table->pfnXcvOpenPort, nullptr);
    EXPECT_NE(m_table->pfnXcvDataPort, nullptr);
    EXPECT_NE(m_table->pfnXcvClosePort, nullptr);
    EXPECT_EQ(m_table->pfnSendRecvBidiDataFromPort, nullptr);
    EXPECT_NE(m_table->pfnSetPortTimeOuts, nullptr);
    EXPECT_NE(m_table->pfnShutdown, nullptr);

    HMODULE module = LoadLibraryA(kPortMonitorModule);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
    EXPECT_NE(GetProcAddress(module, "InitializePrintMonitor"), nullptr);
    // These are internal routines; only the entry points above may be exported.
    for (const char* hidden : {"OpenPort", "StartDocPort", "NotifyMonitor", "LoadPortConfig"})
        EXPECT_EQ(GetProcAddress(module, hidden), nullptr) << hidden;
    FreeLibrary(module);
}

TEST_F(PortJob, BytesBecomeTheNextJobFileAndAreAnnounced) {
    TestListener listener;
    // The job directory is seeded to show how the next number is chosen. 00000007.pdf and 12.pdf
    // count as 7 and 12. notes.pdf has no number. The directory 99.pdf is skipped, or the next
    // number would be 100. So the job takes max(7, 12) + 1 = 13.
    fs::create_directories(Jobs());
    fs::permissions(Jobs(), fs::perms::owner_all);
    WriteFileBytes(Jobs() + "00000007.pdf", "x");
    WriteFileBytes(Jobs() + "12.pdf", "x");
    WriteFileBytes(Jobs() + "notes.pdf", "x");
    fs::create_directory(Jobs() + "99.pdf");

    DWORD id = QueueJob();
    HANDLE h = Open();
    ASSERT_TRUE(Start(h, id));
    std::string data = Bytes(200000, 1);
    std::string sent;
    for (std::size_t chunk :
         {std::size_t(1), std::size_t(65536), std::size_t(0), std::size_t(100000)}) {
        std::string part = data.substr(sent.size(), chunk);
        ASSERT_TRUE(Write(h, part));
        sent += part;
    }
    ASSERT_TRUE(Write(h, data.substr(sent.size())));
    EXPECT_TRUE(InQueue(id)) << "queued while it prints";
    // Until the job ends, its file has no job file name.
    EXPECT_EQ(Entries().size(), 5u);
    // There are five entries: the four seeded ones plus the job's unnamed file. The numbered name
    // appears only at EndDocPort.
    EXPECT_FALSE(fs::exists(Jobs() + "00000013.pdf"));
    ASSERT_TRUE(m_table->pfnEndDocPort(h));

    std::string file = Jobs() + "00000013.pdf";
    EXPECT_EQ(ReadFileBytes(file), data);
    ASSERT_TRUE(listener.WaitFor(1));
    // The notification is the full path followed by exactly one NUL byte.
    EXPECT_EQ(listener.Requests()[0], file + std::string(1, '\0'));
    EXPECT_FALSE(InQueue(id));

    // A second job on the same handle takes the next number.
    DWORD second = QueueJob();
    // 00000013.pdf now exists, so the next job on the same handle gets 14.
    ASSERT_TRUE(Start(h, second));
    ASSERT_TRUE(Write(h, "second"));
    ASSERT_TRUE(m_table->pfnEndDocPort(h));
    EXPECT_EQ(ReadFileBytes(Jobs() + "00000014.pdf"), "second");
    EXPECT_FALSE(InQueue(second));
    EXPECT_TRUE(m_table->pfnClosePort(h));
    // Announced files belong to the monitor program from then on.
    EXPECT_EQ(ReadFileBytes(file), data);
    EXPECT_EQ(ReadFileBytes(Jobs() + "00000014.pdf"), "second");
}

TEST_F(PortJob, ZeroByteJobStillMakesAndAnnouncesAFile) {
    TestListener listener;
    DWORD id = QueueJob();
    HANDLE h = Open();
    ASSERT_TRUE(Start(h, id));
    ASSERT_TRUE(m_table->pfnEndDocPort(h));
    // The home is fresh, so the first job is numbered 1 and the file is made even though nothing
    // was written.
    EXPECT_TRUE(fs::exists(Jobs() + "00000001.pdf"));
    EXPECT_EQ(fs::file_size(Jobs() + "00000001.pdf"), 0u);
    ASSERT_TRUE(listener.WaitFor(1));
    EXPECT_FALSE(InQueue(id));
    m_table->pfnClosePort(h);
}

TEST_F(PortJob, WithoutAnAcceptingMonitorTheJobLeavesAndTheFileStays) {
    // In every case EndDocPort still succeeds and the job leaves the queue. A reply with bytes
    // after "OK", or no reply at all, counts as not accepted, just like having no listener.
    struct Case {
        const char* what;
        bool listening;
        std::string reply;
    } cases[] = {
        {"nobody listens", false, ""},
        {"reply goes on after OK", true, std::string("OKX\0", 4)},
        {"no reply", true, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::unique_ptr<TestListener> listener;
        if (c.listening)
            listener = std::make_unique<TestListener>(c.reply);
        DWORD id = QueueJob();
        HANDLE h = Open();
        ASSERT_TRUE(Start(h, id)) << c.what;
        ASSERT_TRUE(Write(h, c.what));
        EXPECT_TRUE(m_table->pfnEndDocPort(h)) << c.what;
        EXPECT_FALSE(InQueue(id)) << c.what;
        char name[16];
        // "%08d.pdf" gives names such as "00000001.pdf", 13 bytes with the NUL. Each case's file
        // remains, so the numbers go 1, 2, 3.
        std::snprintf(name, sizeof name, "%08d.pdf", ++n);
        EXPECT_EQ(ReadFileBytes(Jobs() + name), c.what);
        m_table->pfnClosePort(h);
    }
}

TEST_F(PortJob, InvalidHandlesAreRefused) {
    // This is a real block that the monitor never handed out; it must be refused just like a null
    // handle.
    HGLOBAL foreign = GlobalAlloc(GHND, 16);
    for (HANDLE bad : {HANDLE(nullptr), HANDLE(foreign)}) {
        std::u16string printer = u"Vardeo";
        BYTE buffer[4] = {};
        // count starts at 7 so the test sees that a refused call resets it to 0.
        DWORD count = 7;
        SetLastError(0);
        EXPECT_FALSE(m_table->pfnStartDocPort(bad, printer.data(), 1, 1, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(m_table->pfnWritePort(bad, buffer, 4, &count));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(count, 0u);
        count = 7;
        SetLastError(0);
        EXPECT_FALSE(m_table->pfnReadPort(bad, buffer, 4, &count));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(count, 0u);
        SetLastError(0);
        EXPECT_FALSE(m_table->pfnEndDocPort(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(m_table->pfnSetPortTimeOuts(bad, nullptr, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Closing a null handle reports success.
    EXPECT_TRUE(m_table->pfnClosePort(nullptr));
    // GlobalSize still reporting 16 shows that ClosePort left the block alone.
    EXPECT_EQ(GlobalSize(foreign), 16u) << "a foreign block is not freed";
    GlobalFree(foreign);

    HANDLE h = Open();
    BYTE buffer[4];
    DWORD count = 7;
    // A valid port still fails a read and returns 0 bytes, while time-outs are accepted.
    EXPECT_FALSE(m_table->pfnReadPort(h, buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(m_table->pfnSetPortTimeOuts(h, nullptr, 0));
    m_table->pfnClosePort(h);

    // A name the port record cannot hold would find another port's key.
    std::u16string tooLong(64, u'p');
    HANDLE unused = nullptr;
    EXPECT_FALSE(m_table->pfnOpenPort(m_host.Monitor(), tooLong.data(), &unused));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(PortJob, StartFailuresKeepTheJobQueued) {
    TestListener listener;
    // The port's key is missing.
    DWORD id = QueueJob();
    // Opening succeeds without a registry key for Vardeo2:; the missing key only shows at
    // StartDocPort.
    HANDLE other = Open(u"Vardeo2:");
    EXPECT_FALSE(Start(other, id));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(REGDB_E_KEYMISSING));
    m_table->pfnClosePort(other);

    // The job directory is not a private one (a link to elsewhere): no file
    // is made, nothing announced.
    const std::string elsewhere = m_home.Path() + "/elsewhere";
    fs::create_directories(elsewhere);
    // The job directory is made a symlink to another directory.
    fs::create_directory_symlink(elsewhere, CJobPlaces::ForCurrentUser().JobDir());
    HANDLE h = Open();
    EXPECT_FALSE(Start(h, id));
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
    // After a failed start, writes and EndDocPort fail too, and the job stays queued.
    EXPECT_FALSE(Write(h, "lost?"));
    EXPECT_FALSE(m_table->pfnEndDocPort(h));
    m_table->pfnClosePort(h);
    EXPECT_TRUE(InQueue(id));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(listener.Requests().empty());
}

TEST_F(PortJob, ShortWriteFailsAndDiscardsTheIncompleteFile) {
    TestListener listener;
    DWORD id = QueueJob();
    HANDLE h = Open();
    ASSERT_TRUE(Start(h, id));
    // A disk that fills up: the file may not grow past 1000 bytes.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    BOOL ok = Write(h, Bytes(5000, 2));
    // The error is read at once. The limit is restored before any check, so a failing expectation
    // cannot leave the 1000-byte cap on the rest of the run.
    DWORD error = GetLastError();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_DISK_FULL);
    // The partly written file is removed, not left behind.
    EXPECT_TRUE(Entries().empty());
    EXPECT_FALSE(m_table->pfnEndDocPort(h));
    m_table->pfnClosePort(h);
    EXPECT_TRUE(InQueue(id)) << "the spooler keeps the bytes";
    EXPECT_TRUE(listener.Requests().empty());
}

TEST_F(PortJob, JobNeverEndedIsNotHandedOn) {
    TestListener listener;
    DWORD id = QueueJob();
    HANDLE h = Open();
    ASSERT_TRUE(Start(h, id));
    ASSERT_TRUE(Write(h, "partial"));
    // The spooler starts over: the first attempt's file goes.
    ASSERT_TRUE(Start(h, id));
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(ReadFileBytes(Jobs() + Entries()[0]), "");
    ASSERT_TRUE(Write(h, "partial again"));
    // Closing the port without EndDocPort removes the file, nothing is announced, and the job
    // stays queued.
    EXPECT_TRUE(m_table->pfnClosePort(h));
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(InQueue(id));
    EXPECT_TRUE(listener.Requests().empty());
}

TEST_F(PortJob, FourPortsAtOnceNeverShareAFile) {
    constexpr int kPorts = 4;
    constexpr int kJobsPerPort = 50;
    TestListener listener;
    std::vector<std::vector<DWORD>> ids(kPorts);
    for (int p = 0; p < kPorts; ++p) {
        std::string port = "Vardeo" + std::to_string(p + 1) + ":";
        std::string printer = "Printer" + std::to_string(p + 1);
        std::string error, report;
        // Each port gets its own printer, and each printer queues 50 jobs, for 200 in total.
        ASSERT_TRUE(m_spooler.Setup(error, report, printer, port)) << error;
        for (int j = 0; j < kJobsPerPort; ++j)
            ids[p].push_back(QueueJob(printer));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPorts; ++p)
        threads.emplace_back([&, p] {
            std::u16string port = Utf8ToWide("Vardeo" + std::to_string(p + 1) + ":");
            std::u16string printer = Utf8ToWide("Printer" + std::to_string(p + 1));
            HANDLE h = nullptr;
            if (!m_table->pfnOpenPort(m_host.Monitor(), port.data(), &h))
                return void(++failures);
            for (int j = 0; j < kJobsPerPort; ++j) {
                std::string body = "port " + std::to_string(p) + " job " + std::to_string(j);
                DWORD written = 0;
                if (!m_table->pfnStartDocPort(h, printer.data(), ids[p][j], 1, nullptr) ||
                    !m_table->pfnWritePort(h, reinterpret_cast<LPBYTE>(body.data()),
                                           static_cast<DWORD>(body.size()), &written) ||
                    !m_table->pfnEndDocPort(h))
                    ++failures;
            }
            m_table->pfnClosePort(h);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(listener.WaitFor(kPorts * kJobsPerPort));

    std::set<std::string> bodies, paths;
    for (const std::string& request : listener.Requests()) {
        // Every request must end in NUL; the path is what comes before it.
        ASSERT_EQ(request.back(), '\0');
        std::string path = request.substr(0, request.size() - 1);
        paths.insert(path);
        bodies.insert(ReadFileBytes(path));
    }
    EXPECT_EQ(paths.size(), std::size_t(kPorts * kJobsPerPort));
    // Each body "port p job j" is unique, so 200 distinct bodies mean no file held two jobs or was
    // overwritten.
    EXPECT_EQ(bodies.size(), std::size_t(kPorts * kJobsPerPort));
    EXPECT_EQ(Entries().size(), std::size_t(kPorts * kJobsPerPort));
    // With 200 entries in a directory that started empty, the file 00000200.pdf shows that
    // numbering reached 200 under concurrent use.
    EXPECT_TRUE(fs::exists(Jobs() + "00000200.pdf"));
    EXPECT_TRUE(m_spooler.Queue().Jobs().empty());
}

TEST(PortJobFirstGeneration, RegistryRootAndPlainRegistryFunctions) {
    TempHome home;
    TestListener listener;
    std::string error, report;
    ASSERT_TRUE(CSpooler().Setup(error, report)) << error;
    HMODULE module = LoadLibraryA(kPortMonitorModule);
    ASSERT_NE(module, nullptr);
    auto initialize = GetProc<InitializePrintMonitorProc>(module, "InitializePrintMonitor");
    ASSERT_NE(initialize, nullptr);

    // A registry root of 256 characters, 257 with its NUL, is refused and no table is returned.
    std::u16string tooLong(256, u'k'); // 257 with its NUL
    EXPECT_EQ(initialize(tooLong.data()), nullptr);
    std::u16string root = Utf8ToWide(kPortMonitorKey);
    MONITOREX* table = initialize(root.data());
    ASSERT_NE(table, nullptr);
    // The first-generation table has no Xcv slots, and its OpenPort takes no monitor handle.
    EXPECT_EQ(table->dwMonitorSize, sizeof(MONITOR));
    EXPECT_EQ(table->Monitor.pfnXcvOpenPort, nullptr);

    std::u16string port = u"Vardeo1:", printer = u"Nobody";
    HANDLE h = nullptr;
    ASSERT_TRUE(table->Monitor.pfnOpenPort(port.data(), &h));
    ASSERT_TRUE(table->Monitor.pfnStartDocPort(h, printer.data(), 1, 1, nullptr));
    DWORD written = 0;
    BYTE data[] = {'%', 'P', 'D', 'F'};
    ASSERT_TRUE(table->Monitor.pfnWritePort(h, data, sizeof data, &written));
    // No such printer: the job cannot be cancelled, the port still ends.
    EXPECT_TRUE(table->Monitor.pfnEndDocPort(h));
    EXPECT_TRUE(table->Monitor.pfnClosePort(h));
    // The file is still made and named 00000001.pdf in the fresh home.
    EXPECT_EQ(ReadFileBytes(CJobPlaces::ForCurrentUser().JobDir() + "/00000001.pdf"), "%PDF");
    EXPECT_TRUE(listener.WaitFor(1));
    FreeLibrary(module);
}

TEST(PortConfigRecord, LoadsDescriptionAndDefaults) {
    TempHome home;
    std::string error, report;
    ASSERT_TRUE(CSpooler().Setup(error, report)) << error;
    CPortMonitorHost host;
    ASSERT_TRUE(host.Load(error)) << error;

    PortConfig config;
    // The Vardeo1: key from Setup supplies the description, and the job directory is the home's
    // jobs/ with a trailing slash.
    EXPECT_TRUE(LoadPortConfig(u"Vardeo1:", &config, host.Monitor()));
    EXPECT_TRUE(IsValidPortConfig(config));
    EXPECT_STREQ(config.szPortName, "Vardeo1:");
    EXPECT_STREQ(config.szDescription, "Vardeo Port Monitor");
    EXPECT_EQ(std::string(config.szDirectory), home.Path() + "/jobs/");

    // A missing key keeps the defaults and reports failure.
    EXPECT_FALSE(LoadPortConfig(u"Vardeo9:", &config, host.Monitor()));
    // Even when loading fails, the name is filled in and the description keeps its default.
    EXPECT_STREQ(config.szPortName, "Vardeo9:");
    EXPECT_STREQ(config.szDescription, "Vardeo Port Monitor");
    EXPECT_STREQ(config.szDirectory, "");

    // A job directory that does not fit leaves the directory empty.
    std::string longHome = "/" + std::string(300, 't');
    ::setenv("VARDEO_HOME", longHome.c_str(), 1);
    EXPECT_TRUE(LoadPortConfig(u"Vardeo1:", &config, host.Monitor()));
    EXPECT_STREQ(config.szDirectory, "");
}
