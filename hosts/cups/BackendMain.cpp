// vardeo: the CUPS backend of the queue "Vardeo". It stores each job's PDF
// (what rastertovardeo made of the document) as a job file in the job
// owner's private job directory through the port monitor, exactly as the
// stand-in spooler does, and the port monitor announces it to that user's
// vardmonitor.
//
//     vardeo job-id user title copies options [file]   runs a job
//     vardeo                                           lists the devices
//
// CUPS runs it as root when its mode is 0700. Root is used only to find the
// job's owner; the backend then becomes that user (CJobOwner) before it
// opens the port monitor, so the job file is the user's, 0600, made
// exclusively in the user's own job directory.
//
// Exit status: 0 when the job file is stored (CUPS completes the job; the
// job is delivered when the user's monitor runs, or waits for it), 5
// (cancel) for a job that must not be stored (an unknown user, a job from
// another host, a document that is not a whole PDF), 3 (hold) when the
// document could not be stored now (it stays in the queue, to be released
// once the cause is mended), 4 (stop) when the queue itself is set up
// wrongly.
#include "hosts/cups/BackendSpooler.h"
#include "hosts/cups/CDeviceUri.h"
#include "hosts/cups/CJobOwner.h"
#include "hosts/cups/CPdfEnds.h"
#include "hosts/spooler/CPortJob.h"
#include "hosts/spooler/CPortMonitorHost.h"
#include "jobs/CMonitorEndpoint.h"
#include "platform/FdIo.h"
#include "platform/LoadedModule.h"
#include "platform/PortName.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"
#include "platform/WideString.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cups/backend.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kBackendSpooler[] = "libvardcupsspool.so";
constexpr char kDefaultQueue[] = "Vardeo";
constexpr std::size_t kChunkBytes = 64 * 1024;
// Whom device discovery runs as: listing ports needs no rights.
constexpr char kListingUser[] = "nobody";

int Report(const char* level, const std::string& text, int status) {
    std::fprintf(stderr, "%s: %s\n", level, text.c_str());
    return status;
}

int Error(const std::string& text, int status) {
    return Report("ERROR", text, status);
}

// One "direct" line per port of the port monitor.
int ListDevices() {
    if (::geteuid() == 0) {
        std::optional<CJobOwner> nobody = CJobOwner::Find(kListingUser);
        std::string why;
        if (!nobody || !nobody->Become(why))
            return CUPS_BACKEND_OK;
    }
    CPortMonitorHost monitor;
    std::string error;
    if (!monitor.Load(error) || !monitor.Table()->pfnEnumPorts)
        return CUPS_BACKEND_OK;
    DWORD needed = 0;
    DWORD count = 0;
    monitor.Table()->pfnEnumPorts(monitor.Monitor(), nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !monitor.Table()->pfnEnumPorts(monitor.Monitor(), nullptr, 1, buffer.data(),
                                                      needed, &needed, &count))
        return CUPS_BACKEND_OK;
    const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        std::string port = WideToUtf8(WideView(ports[i].pName));
        if (!PortName::IsValid(port))
            continue;
        std::string shown;
        for (char c : port)
            if (c != '"' && c != '\\')
                shown.push_back(c);
        std::printf("direct %s \"Vardeo\" \"Vardeo (%s)\" \"MFG:Vardeo;MDL:Vardeo;CLS:PRINTER;\" "
                    "\"\"\n",
                    CDeviceUri::Make(port).c_str(), shown.c_str());
    }
    return CUPS_BACKEND_OK;
}

// True for the names CUPS gives a job submitted on this machine.
bool IsLocalHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" ||
           host.compare(0, 4, "127.") == 0;
}

std::string OptionValue(const char* options, const char* name) {
    cups_option_t* parsed = nullptr;
    int count = cupsParseOptions(options, 0, &parsed);
    const char* value = cupsGetOption(name, count, parsed);
    std::string result = value ? value : "";
    cupsFreeOptions(count, parsed);
    return result;
}

DWORD JobId(const char* text) {
    char* end = nullptr;
    errno = 0;
    unsigned long id = std::strtoul(text, &end, 10);
    if (errno || end == text || *end || id == 0 || id > 0xFFFFFFFFul)
        return 0;
    return static_cast<DWORD>(id);
}

// Where the job went, as `vardeo print` says it.
void ReportDelivery() {
    CMonitorEndpoint monitor(CJobPlaces::ForCurrentUser());
    if (monitor.IsServed())
        Report("INFO", "delivered to the monitor", 0);
    else
        Report("INFO",
               "no monitor is running: the job waits in " + monitor.Places().JobDir() +
                   " and is delivered when vardmonitor starts",
               0);
}

int RunJob(int argc, char** argv) {
    const DWORD jobId = JobId(argv[1]);
    if (jobId == 0)
        return Error(std::string("job id \"") + argv[1] + "\" is not a positive number",
                     CUPS_BACKEND_CANCEL);
    const char* uriText = std::getenv("DEVICE_URI");
    std::optional<CDeviceUri> device = CDeviceUri::Parse(uriText ? uriText : argv[0]);
    if (!device)
        return Error(std::string("device URI \"") + (uriText ? uriText : argv[0]) +
                         "\" names no port (vardeo:/PORT)",
                     CUPS_BACKEND_STOP);
    const std::string origin = OptionValue(argv[5], "job-originating-host-name");
    if (!IsLocalHost(origin) && !device->AcceptsRemoteJobs())
        return Error("job " + std::to_string(jobId) + " comes from " +
                         (origin.empty() ? std::string("an unknown host") : origin) +
                         "; this queue takes jobs of this machine only (device URI option "
                         "remote=yes takes others)",
                     CUPS_BACKEND_CANCEL);
    std::optional<CJobOwner> owner = CJobOwner::Find(argv[2]);
    if (!owner)
        return Error(std::string("the job's user \"") + argv[2] + "\" is not known here",
                     CUPS_BACKEND_CANCEL);

    // The document CUPS names (a job printed without filters) is opened as
    // CUPS gave it, before the rights to it are gone.
    UniqueFd file;
    int input = STDIN_FILENO;
    if (argc == 7) {
        file.Reset(::open(argv[6], O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!file.Valid())
            return Error(std::string("cannot open the document: ") + std::strerror(errno),
                         CUPS_BACKEND_HOLD);
        input = file.Get();
    }
    std::string why;
    if (!owner->Become(why))
        return Error(why, CUPS_BACKEND_STOP);

    // From here on everything runs as the job's owner.
    const char* queue = std::getenv("PRINTER");
    const std::string printer = queue && *queue ? queue : kDefaultQueue;
    SetModuleFile("winspool.drv", kBackendSpooler);
    LoadedModule spooler("winspool.drv");
    auto setJob = spooler.Proc<SetBackendJobProc>("SetBackendJob");
    if (!setJob)
        return Error(std::string("cannot load ") + ResolveModuleName(kBackendSpooler),
                     CUPS_BACKEND_HOLD);
    setJob(Utf8ToWide(printer).c_str(), jobId);

    CPortMonitorHost monitor;
    std::string error;
    if (!monitor.Load(error))
        return Error("port monitor: " + error, CUPS_BACKEND_HOLD);
    CPortJob job(monitor);
    if (DWORD failure = job.Start(device->Port(), printer, jobId))
        return Error("port " + device->Port() +
                         " cannot store the job: " + SystemErrorText(failure),
                     CUPS_BACKEND_HOLD);
    CPdfEnds ends;
    std::vector<BYTE> buffer(kChunkBytes);
    for (;;) {
        ssize_t n = vardeo::ReadSome(input, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0)
            return Error(std::string("cannot read the document: ") + std::strerror(errno),
                         CUPS_BACKEND_HOLD);
        ends.Add(buffer.data(), static_cast<std::size_t>(n));
        if (DWORD failure = job.Write(buffer.data(), static_cast<DWORD>(n)))
            return Error("port " + device->Port() +
                             " cannot store the job: " + SystemErrorText(failure),
                         CUPS_BACKEND_HOLD);
    }
    // Leaving without End closes the port, which drops the unfinished file.
    if (!ends.Complete())
        return Error(ends.Fault() + " (" + std::to_string(ends.Size()) +
                         " bytes): nothing was stored",
                     CUPS_BACKEND_CANCEL);
    if (DWORD failure = job.End())
        return Error("port " + device->Port() +
                         " cannot store the job: " + SystemErrorText(failure),
                     CUPS_BACKEND_HOLD);
    ReportDelivery();
    return CUPS_BACKEND_OK;
}

} // namespace

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 1)
        return ListDevices();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return CUPS_BACKEND_FAILED;
    }
    try {
        return RunJob(argc, argv);
    } catch (const std::exception& e) {
        return Error(e.what(), CUPS_BACKEND_HOLD);
    }
}
