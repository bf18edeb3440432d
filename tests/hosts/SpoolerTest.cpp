// The stand-in spooler: its lasting queue, the port monitor it loads, the
// "winspool.drv" client functions, and `vardeo spool` from several processes.
#include "hosts/spooler/CSpooler.h"
#include "hosts/winspool/WinspoolClient.h"
#include "jobs/CJobPlaces.h"

#include "tests/portmon/TestListener.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Deterministic bytes that differ by seed and offset: for i = 0 and seed 1, 104729 & 0xFF gives
// 25; for i = 1, (31 + 104729) & 0xFF gives 56.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed * 104729 + (i >> 9)) & 0xFF);
    return data;
}

// Each test gets a fresh home and a spooler on which Setup has made the default port and printer.
class Spooler : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error, report;
        ASSERT_TRUE(m_spooler.Setup(error, report)) << error;
    }

    // Spools `data` from a file; the job id, or 0 with `error`.
    bool Spool(const std::string& data, DWORD& id, std::string& error) {
        // m_docs numbers the files, so each Spool call writes its own document.
        std::string path = m_home.Path() + "/doc" + std::to_string(++m_docs) + ".pdf";
        WriteFileBytes(path, data);
        // The spooler reads the document from the descriptor, not from the path, and the
        // descriptor is closed here once the call returns.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = m_spooler.SpoolAndPrint(kDefaultPrinterName, "doc.pdf", fd, id, error);
        ::close(fd);
        return ok;
    }

    static std::string JobDir() { return CJobPlaces::ForCurrentUser().JobDir(); }

    TempHome m_home;
    CSpooler m_spooler;
    int m_docs = 0;
};

} // namespace

TEST_F(Spooler, SetupMakesPortAndPrinterOnlyWhenMissing) {
    // This checks Setup's work from the fixture's SetUp.
    EXPECT_TRUE(CPortMonitorHost::PortKeyExists(kDefaultPortName));
    std::optional<PrinterBinding> printer = m_spooler.Queue().FindPrinter(kDefaultPrinterName);
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->port, kDefaultPortName);

    std::string error, report;
    // A second Setup finds both the port and the printer, so it creates nothing and reports
    // nothing.
    EXPECT_TRUE(m_spooler.Setup(error, report));
    EXPECT_EQ(report, "");
    EXPECT_EQ(m_spooler.Queue().Printers().size(), 1u);

    // A printer name with a newline and a port name that leaves the directory are both refused.
    EXPECT_FALSE(m_spooler.Setup(error, report, "Bad\nName", "Vardeo2:"));
    EXPECT_FALSE(m_spooler.Setup(error, report, "Other", "../escape"));
}

TEST_F(Spooler, PrintedJobBecomesAJobFileAndLeavesTheQueue) {
    TestListener listener;
    // 300000 bytes is large enough that the data cannot be handed over in one small write.
    std::string data = Bytes(300000, 1);
    DWORD id = 0;
    std::string error;
    ASSERT_TRUE(Spool(data, id, error)) << error;
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(ReadFileBytes(JobDir() + "/00000001.pdf"), data);
    // The listener must be told of the job, and by then the queue entry and its data file must
    // both be gone.
    ASSERT_TRUE(listener.WaitFor(1));
    EXPECT_TRUE(m_spooler.Queue().Jobs().empty());
    EXPECT_FALSE(fs::exists(m_spooler.Queue().DataPath(id)));
}

TEST_F(Spooler, JobThePortCannotTakeStaysQueuedWithItsBytes) {
    // A file where the job directory should be.
    WriteFileBytes(JobDir(), "in the way");
    std::string data = Bytes(1000, 2);
    DWORD id = 0;
    std::string error;
    // Spooling fails, yet the job got an id and stays queued with its bytes.
    EXPECT_FALSE(Spool(data, id, error));
    ASSERT_NE(id, 0u);
    EXPECT_NE(error.find("kept in the queue"), std::string::npos) << error;

    // Another spooler, as a later process would see it.
    CSpoolerQueue later;
    std::optional<SpoolJob> job = later.FindJob(id);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->status, JobStatus::Error);
    EXPECT_EQ(job->error, ERROR_BAD_PATHNAME);
    EXPECT_TRUE(job->complete);
    EXPECT_EQ(job->size, data.size());
    EXPECT_EQ(ReadFileBytes(later.DataPath(id)), data);
}

TEST_F(Spooler, JobsLeftByEndedProcessesAreResolvedByTheNextDriver) {
    TestListener listener;
    // One child queues a job and ends while marked as printing it; another
    // ends halfway through spooling its bytes.
    DWORD abandoned = 0, truncated = 0;
    for (int c = 0; c < 2; ++c) {
        // The pipe carries the child's job id back to the parent.
        int pipes[2];
        ASSERT_EQ(::pipe(pipes), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child uses its own spooler on the shared home, so its jobs land in the same
            // queue the fixture sees.
            CSpooler spooler;
            std::string error;
            DWORD id = spooler.CreateJob(kDefaultPrinterName, "child", error);
            std::string data = "child " + std::to_string(c);
            int fd = ::open(spooler.Queue().DataPath(id).c_str(), O_WRONLY | O_APPEND);
            bool ok = fd >= 0 && ::write(fd, data.data(), data.size()) == ssize_t(data.size());
            // Child 0 completes its job and takes it for printing, so it is left marked Printing.
            // Child 1 never completes its job, so the job stays incomplete.
            if (c == 0)
                ok = ok && spooler.Queue().CompleteJob(id, data.size()) &&
                     spooler.Queue().TakeNextJob(kDefaultPortName).has_value();
            // _exit skips destructors and test cleanup in the child, and the exit code reports
            // whether every step worked.
            ok = ok && ::write(pipes[1], &id, sizeof id) == sizeof id;
            ::_exit(ok ? 0 : 1);
        }
        ::close(pipes[1]);
        DWORD id = 0;
        EXPECT_EQ(::read(pipes[0], &id, sizeof id), ssize_t(sizeof id));
        ::close(pipes[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        (c == 0 ? abandoned : truncated) = id;
    }
    ASSERT_EQ(m_spooler.Queue().FindJob(abandoned)->status, JobStatus::Printing);

    std::string error;
    // One PrintPort run must pick up the abandoned Printing job and deliver its bytes as job file
    // 1.
    ASSERT_TRUE(m_spooler.PrintPort(kDefaultPortName, error)) << error;
    EXPECT_FALSE(m_spooler.Queue().FindJob(abandoned));
    EXPECT_EQ(ReadFileBytes(JobDir() + "/00000001.pdf"), "child 0");
    ASSERT_TRUE(listener.WaitFor(1));

    std::optional<SpoolJob> kept = m_spooler.Queue().FindJob(truncated);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, JobStatus::Error);
    // The incomplete job is not printed; it is kept with ERROR_HANDLE_EOF, and the listener hears
    // only of the one delivered job.
    EXPECT_EQ(kept->error, ERROR_HANDLE_EOF);
    EXPECT_EQ(listener.Requests().size(), 1u) << "nothing incomplete is announced";
}

TEST_F(Spooler, WinspoolClientAnswersFromTheQueue) {
    std::string error;
    // The job is created directly in the queue, so the client's answers can only come from the
    // queue.
    DWORD id = m_spooler.Queue().CreateJob(kDefaultPrinterName, "doc");
    ASSERT_NE(id, 0u);
    HMODULE winspool = LoadLibraryA("winspool.drv");
    ASSERT_NE(winspool, nullptr);
    auto openPrinter = GetProc<OpenPrinterWProc>(winspool, "OpenPrinterW");
    auto setJob = GetProc<SetJobWProc>(winspool, "SetJobW");
    auto closePrinter = GetProc<ClosePrinterProc>(winspool, "ClosePrinter");
    ASSERT_TRUE(openPrinter && setJob && closePrinter);

    std::u16string unknown = u"Nobody", vardeo = u"Vardeo";
    HANDLE printer = nullptr;
    EXPECT_FALSE(openPrinter(unknown.data(), &printer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    ASSERT_TRUE(openPrinter(vardeo.data(), &printer, nullptr));

    struct Case {
        DWORD job, level, command;
        DWORD error;
    } refused[] = {
        {id + 1, 0, JOB_CONTROL_CANCEL, ERROR_INVALID_PARAMETER},
        {id, 0, JOB_CONTROL_PAUSE, ERROR_NOT_SUPPORTED},
        {id, 1, JOB_CONTROL_CANCEL, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(setJob(printer, c.job, c.level, nullptr, c.command));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(m_spooler.Queue().FindJob(id));
    }
    // Cancel removes both the queue entry and its data file.
    EXPECT_TRUE(setJob(printer, id, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_FALSE(m_spooler.Queue().FindJob(id));
    EXPECT_FALSE(fs::exists(m_spooler.Queue().DataPath(id)));

    EXPECT_TRUE(closePrinter(printer));
    // A handle that was already closed is rejected for close and for job control alike.
    EXPECT_FALSE(closePrinter(printer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(setJob(printer, id, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    FreeLibrary(winspool);
}

TEST_F(Spooler, RegistryFunctionsLentToTheMonitorSpeakWide) {
    // The functions handed to the port monitor take wide strings and must share their storage with
    // the 8-bit registry API.
    const MONITORREG& reg = CPortMonitorHost::RegistryFunctions();
    HKEY root = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &root, nullptr),
              ERROR_SUCCESS);
    HANDLE key = nullptr;
    // A non-ASCII key name checks that the wide names round-trip.
    ASSERT_EQ(reg.fpCreateKey(root, u"Ports\\Büro 1:", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr,
                              nullptr),
              ERROR_SUCCESS);
    std::u16string text = u"Drucker im Büro";
    // The size includes the terminator: "Drucker im Büro" has 15 characters, so it is 16 * 2 = 32
    // bytes.
    ASSERT_EQ(reg.fpSetValue(key, u"Description", REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * 2), nullptr),
              ERROR_SUCCESS);
    // The 8-bit side reads what the wide side wrote.
    std::string narrow;
    EXPECT_TRUE(RegGetString(static_cast<HKEY>(key), "Description", narrow));
    EXPECT_EQ(narrow, WideToUtf8(text));

    WCHAR small[4];
    // Four WCHARs are 8 bytes, too few for 32, so the query gives ERROR_MORE_DATA and sets `bytes`
    // to the full 32.
    DWORD type = 0, bytes = sizeof small;
    EXPECT_EQ(reg.fpQueryValue(key, u"Description", &type, reinterpret_cast<BYTE*>(small), &bytes,
                               nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(bytes, (text.size() + 1) * 2);
    std::u16string back(text.size() + 1, u'\0');
    bytes = DWORD(back.size() * 2);
    EXPECT_EQ(reg.fpQueryValue(key, u"Description", &type, reinterpret_cast<BYTE*>(back.data()),
                               &bytes, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(back.c_str(), text);

    HANDLE ports = nullptr;
    ASSERT_EQ(reg.fpOpenKey(root, u"Ports", KEY_READ, &ports, nullptr), ERROR_SUCCESS);
    WCHAR name[64];
    DWORD chars = 64;
    // `chars` is an in-out count and must be reset before each call, as it is before index 1.
    EXPECT_EQ(reg.fpEnumKey(ports, 0, name, &chars, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, chars), u"Büro 1:");
    chars = 64;
    // The only subkey is at index 0, so index 1 ends the enumeration.
    EXPECT_EQ(reg.fpEnumKey(ports, 1, name, &chars, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reg.fpCloseKey(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(reg.fpDeleteKey(ports, u"Büro 1:", nullptr), ERROR_SUCCESS);
    EXPECT_EQ(reg.fpCloseKey(ports, nullptr), ERROR_SUCCESS);
    RegCloseKey(root);
}

TEST_F(Spooler, SeveralProcessesSpoolAtOnce) {
    constexpr int kProcesses = 8;
    TestListener listener;
    std::string error, report;
    // A second printer on Vardeo2: lets the processes below share out between two ports.
    ASSERT_TRUE(m_spooler.Setup(error, report, "Second", "Vardeo2:")) << error;
    const std::string vardeo = ShellQuote(VardeoProgram());

    std::vector<std::string> documents;
    std::vector<FILE*> runs;
    for (int p = 0; p < kProcesses; ++p) {
        // The sizes differ by 7000 bytes and the seeds differ, so every document is distinct.
        documents.push_back(Bytes(50000 + p * 7000, p + 10));
        std::string path = m_home.Path() + "/in" + std::to_string(p) + ".pdf";
        WriteFileBytes(path, documents.back());
        // Odd-numbered processes print to Second and even-numbered ones to the default printer.
        std::string command =
            vardeo + " spool" + (p % 2 ? " --printer Second " : " ") + "'" + path + "'";
        runs.push_back(::popen(command.c_str(), "r"));
        ASSERT_NE(runs.back(), nullptr);
    }
    std::set<unsigned> ids;
    // Each process's output is read for the job id it prints, and the process must exit 0;
    // distinct ids show that no two jobs collided.
    for (FILE* run : runs) {
        unsigned id = 0;
        EXPECT_EQ(std::fscanf(run, "%u", &id), 1);
        ids.insert(id);
        EXPECT_EQ(::pclose(run), 0);
    }
    EXPECT_EQ(ids.size(), std::size_t(kProcesses));
    ASSERT_TRUE(listener.WaitFor(kProcesses));
    std::multiset<std::string> delivered, expected(documents.begin(), documents.end());
    for (const std::string& request : listener.Requests())
        delivered.insert(ReadFileBytes(request.substr(0, request.size() - 1)));
    // Multisets are compared because the order of delivery is not fixed.
    EXPECT_TRUE(delivered == expected);
    EXPECT_TRUE(m_spooler.Queue().Jobs().empty());

    // Unknown printer and wrong command lines.
    EXPECT_EQ(RunVardeo("spool --printer Nobody '" + m_home.Path() + "/in0.pdf'").status, 1);
    EXPECT_EQ(RunVardeo("spool").status, 2);
}

// The queue through `vardeo jobs`: a job whose port was deleted under its
// printer is kept with the reason in words, printed again once the port is
// back, and a job can be cancelled.
TEST_F(Spooler, JobsCommandListsRetriesAndCancelsKeptJobs) {
    const std::string doc = ShellQuote(m_home.Path() + "/doc.pdf");
    WriteFileBytes(m_home.Path() + "/doc.pdf", Bytes(5000, 3));
    struct Step {
        std::string args;
        int status;
        std::string says;
    } steps[] = {
        {"jobs", 0, "no jobs in the queue"},
        {"port delete --force Vardeo1:", 0,
         "warning: \"Vardeo1:\": printer \"Vardeo\" prints to it"},
        {"spool " + doc, 1,
         "job 1 was not printed: the port's settings are missing (was the port deleted?) (error "
         "0x80040152); it is kept in the queue"},
        {"jobs list", 0, "error     root"},
        {"jobs", 0, "its port is gone"},
        {"jobs retry 1", 1, "job 1: its port \"Vardeo1:\" no longer exists (add it again"},
        {"port add Vardeo1:", 0, "added"},
        {"jobs retry 1", 0, "job 1 printed"},
        {"jobs retry 1", 1, "job 1: not in the queue (see vardeo jobs)"},
        {"jobs cancel 7", 1, "job 7: not in the queue"},
        {"jobs retry one", 2, "one: is not a job id"},
        {"jobs retry", 2, "too few arguments"},
    };
    // Only a phrase of each output is matched. The steps depend on one another: the deleted port
    // keeps job 1 queued until it is added back.
    for (const Step& step : steps) {
        Outcome run = RunVardeo(step.args);
        EXPECT_EQ(run.status, step.status) << step.args << "\n" << run.output;
        EXPECT_NE(run.output.find(step.says), std::string::npos) << step.args << "\n" << run.output;
    }
    EXPECT_TRUE(fs::exists(JobDir() + "/00000001.pdf"));

    // A job the port cannot take (no job directory) waits until cancelled.
    fs::rename(JobDir(), m_home.Path() + "/jobs-aside");
    WriteFileBytes(JobDir(), "in the way");
    EXPECT_EQ(RunVardeo("spool " + doc).status, 1);
    std::vector<SpoolJob> jobs = m_spooler.Queue().Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    // The job's id is read from the queue, since earlier steps already used id 1.
    const std::string id = std::to_string(jobs[0].id);
    Outcome cancelled = RunVardeo("jobs cancel " + id);
    EXPECT_EQ(cancelled.output, "job " + id + " cancelled\n");
    EXPECT_TRUE(m_spooler.Queue().Jobs().empty());
    // Cancelling also removes the kept data file.
    EXPECT_FALSE(fs::exists(m_spooler.Queue().DataPath(jobs[0].id)));
}
