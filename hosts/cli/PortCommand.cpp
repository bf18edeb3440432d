// `vardeo port`: the spooler's ports, administered as any client of the
// spooler does it: through "winspool.drv" and the port monitor's
// administration commands.
//
//   port add NAME                         "AddPort" (needs administer access)
//   port add --ui [--server S]            the monitor's add-port dialog (AddPortUI)
//   port delete [--force] NAME            "DeletePort" (needs administer access);
//                                         refused while a printer prints to the port
//   port delete --ui NAME                 the monitor's DeletePortUI
//   port list                             every port the spooler lists (EnumPortsW)
//   port exists NAME                      "PortExists"; exit 0 when in use, 1 when not
//   port config NAME [--description TEXT] "GetConfig", and "SetConfig" with a new
//                                         description (needs administer access)
//
// With --ui the command does what the printer settings do: it asks the
// monitor for its user-interface library ("MonitorUI"), loads it, takes its
// table from InitializePrintMonitorUI and calls the entry, whose commands
// then travel through the spooler like any other client's.
#include "hosts/cli/CliCommand.h"
#include "hosts/cli/CliUsageError.h"
#include "hosts/spooler/CAdminAccess.h"
#include "hosts/spooler/CPortMonitorHost.h"
#include "hosts/spooler/CSpoolerQueue.h"
#include "hosts/spooler/CXcvChannel.h"
#include "portmon/PortConfig.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/LoadedModule.h"
#include "platform/PortName.h"
#include "platform/SystemErrorText.h"
#include "platform/WideString.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// "winspool.drv" and the client functions the command needs.
class Winspool {
    // Declared before the procedure pointers so the module is loaded first: members are
    // initialised in declaration order, and each pointer below looks its name up in m_module.
    LoadedModule m_module{"winspool.drv"};

public:
    // All four functions must resolve; every Run function calls CheckUsable before using them, so
    // no command calls through a null pointer.
    bool Usable() const { return openPrinter && closePrinter && xcvData && enumPorts; }

    const OpenPrinterWProc openPrinter = m_module.Proc<OpenPrinterWProc>("OpenPrinterW");
    const ClosePrinterProc closePrinter = m_module.Proc<ClosePrinterProc>("ClosePrinter");
    const XcvDataWProc xcvData = m_module.Proc<XcvDataWProc>("XcvDataW");
    const EnumPortsWProc enumPorts = m_module.Proc<EnumPortsWProc>("EnumPortsW");
};

// An administration channel opened through the spooler, closed on every path.
class Channel {
public:
    // The object name is the object after a comma with no server name before it; for the monitor
    // it reads ",XcvMonitor " followed by kPortMonitorName. The Winspool must outlive the channel,
    // which keeps only a reference to it.
    Channel(const Winspool& winspool, const std::string& object, ACCESS_MASK access)
        : m_winspool(winspool) {
        std::u16string name = Utf8ToWide("," + object);
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
        // On failure the handle stays null, so the destructor closes nothing, and Error keeps the
        // reason for the caller to check before sending.
        if (!winspool.openPrinter(name.data(), &m_handle, &defaults)) {
            m_error = GetLastError();
            m_handle = nullptr;
        }
    }
    ~Channel() {
        if (m_handle)
            m_winspool.closePrinter(m_handle);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    DWORD Error() const { return m_error; }

    // The monitor's result for the command, or the reason it did not get there.
    DWORD Send(const char16_t* command, const void* input, DWORD inputSize, void* output = nullptr,
               DWORD outputSize = 0, DWORD* needed = nullptr) {
        // status receives the monitor's own result; needed falls back to a local when the caller
        // does not ask for it.
        DWORD ignored = 0, status = 0;
        // A failing XcvData with no last error still returns ERROR_INVALID_HANDLE, so a failed
        // call can never read as success (zero).
        if (!m_winspool.xcvData(m_handle, command, static_cast<LPBYTE>(const_cast<void*>(input)),
                                inputSize, static_cast<LPBYTE>(output), outputSize,
                                needed ? needed : &ignored, &status))
            return GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE;
        return status;
    }
    DWORD SendName(const char16_t* command, const std::string& name) {
        std::u16string wide = Utf8ToWide(name);
        // Sends the name as zero-terminated UTF-16, counted in bytes with its terminator: with
        // 2-byte units, "LPT9" goes as 5 × 2 = 10 bytes.
        return Send(command, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
    }

private:
    const Winspool& m_winspool;
    HANDLE m_handle = nullptr;
    DWORD m_error = ERROR_SUCCESS;
};

// The monitor's administration object; add, exists, config and the dialogs open it, while delete
// opens the port's own object.
std::string MonitorObject() {
    return std::string("XcvMonitor ") + kPortMonitorName;
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

int Failed(const CliCommand& self, const std::string& what, DWORD code) {
    // A refused administrator is told what to do.
    return self.Fail(what, SystemErrorText(code),
                     code == ERROR_ACCESS_DENIED ? CAdminAccess::RefusalHint() : std::string());
}

// The name's syntax is checked locally first, so a bad name is a usage error before any channel
// opens; then PortExists and AddPort go over one administer channel.
int Add(const CliCommand& self, const Winspool& winspool, const std::string& name) {
    if (const char* fault = PortName::Fault(name))
        throw CliUsageError(Quoted(name), fault);
    Channel channel(winspool, MonitorObject(), SERVER_ACCESS_ADMINISTER);
    if (channel.Error())
        return Failed(self, "", channel.Error());
    // PortExists answers zero for a free name and ERROR_PRINTER_ALREADY_EXISTS for a taken one
    // (see Exists), so any nonzero result stops the add and is reported as it is.
    if (DWORD rc = channel.SendName(u"PortExists", name))
        return Failed(self, Quoted(name), rc);
    // The name is valid and free: what is left to refuse it is the registry.
    if (DWORD rc = channel.SendName(u"AddPort", name))
        return rc == ERROR_INVALID_PARAMETER
                   ? self.Fail(Quoted(name), "the port monitor cannot store it in the registry (" +
                                                 SystemErrorText(rc) + ")")
                   : Failed(self, Quoted(name), rc);
    std::printf("port %s added\n", name.c_str());
    return cli::kOk;
}

// Opens the port's own object rather than the monitor's, with administer access; the name is used
// as given, with no syntax check.
int Delete(const CliCommand& self, const Winspool& winspool, const std::string& name) {
    Channel channel(winspool, "XcvPort " + name, SERVER_ACCESS_ADMINISTER);
    if (channel.Error())
        return Failed(self, Quoted(name), channel.Error());
    // A zero PortExists means the name is free, which here means there is nothing to delete; a
    // taken name answers nonzero and the delete goes on.
    if (channel.SendName(u"PortExists", name) == ERROR_SUCCESS)
        return self.Fail(Quoted(name), "no such port", "see vardeo port list");
    if (DWORD rc = channel.SendName(u"DeletePort", name))
        return Failed(self, Quoted(name), rc);
    std::printf("port %s deleted\n", name.c_str());
    return cli::kOk;
}

// The monitor's user-interface library, loaded from the path its "MonitorUI"
// command gives, with the table of InitializePrintMonitorUI.
class MonitorUI {
public:
    // Each step stores its error and returns early, leaving m_table null, so Table may be called
    // only when Error is zero.
    explicit MonitorUI(const Winspool& winspool) {
        Channel channel(winspool, MonitorObject(), 0);
        if ((m_error = channel.Error()))
            return;
        // Starts with 512 UTF-16 units (1024 bytes). When the monitor reports
        // ERROR_INSUFFICIENT_BUFFER with a larger need, the buffer grows to needed/2 + 1 units
        // (1500 bytes gives 751) and the command is sent once more.
        std::vector<char16_t> path(512);
        DWORD needed = 0;
        m_error = channel.Send(u"MonitorUI", nullptr, 0, path.data(),
                               DWORD(path.size() * sizeof(char16_t)), &needed);
        if (m_error == ERROR_INSUFFICIENT_BUFFER && needed > path.size() * sizeof(char16_t)) {
            path.resize(needed / sizeof(char16_t) + 1);
            m_error = channel.Send(u"MonitorUI", nullptr, 0, path.data(),
                                   DWORD(path.size() * sizeof(char16_t)), &needed);
        }
        if (m_error)
            return;
        // Forces a terminator into the last unit whatever the monitor wrote, so the conversion
        // stops inside the buffer.
        path.back() = 0;
        // The library lives in the optional member, so it stays loaded, and the table's functions
        // callable, as long as this object.
        const LoadedModule& module = m_module.emplace(WideToUtf8(path.data()).c_str());
        if (!module) {
            m_error = GetLastError();
            return;
        }
        auto initialize = module.Proc<InitializePrintMonitorUIProc>("InitializePrintMonitorUI");
        m_table = initialize ? initialize() : nullptr;
        // A table smaller than MONITORUI would lack entries the dialogs call, so it is treated as
        // not found.
        if (!m_table || m_table->dwMonitorUISize < sizeof(MONITORUI))
            m_error = ERROR_PROC_NOT_FOUND;
    }
    DWORD Error() const { return m_error; }
    const MONITORUI& Table() const { return *m_table; }

private:
    std::optional<LoadedModule> m_module;
    const MONITORUI* m_table = nullptr;
    DWORD m_error = ERROR_SUCCESS;
};

// server is null when --server was not given, and the dialog then gets a null server name; the
// monitor name tells the dialog whose port to add.
int AddWithDialog(const CliCommand& self, const Winspool& winspool, const std::string* server) {
    MonitorUI ui(winspool);
    if (ui.Error())
        return Failed(self, "", ui.Error());
    std::u16string monitor = Utf8ToWide(kPortMonitorName);
    std::u16string serverName = server ? Utf8ToWide(*server) : std::u16string();
    LPWSTR added = nullptr;
    // Cleared first so that the error reported after a refused dialog is the one the dialog set,
    // not one left by earlier calls.
    SetLastError(ERROR_SUCCESS);
    if (!ui.Table().pfnAddPortUI(server ? serverName.c_str() : nullptr, nullptr, monitor.c_str(),
                                 &added))
        return Failed(self, "", GetLastError());
    // The dialog returns the new name in memory it allocated; the name is copied to UTF-8 before
    // that memory is freed through its global handle.
    std::string name = added ? WideToUtf8(WideView(added)) : std::string();
    if (added)
        GlobalFree(GlobalHandle(added));
    std::printf("port %s added\n", name.c_str());
    return cli::kOk;
}

int DeleteWithDialog(const CliCommand& self, const Winspool& winspool, const std::string& name) {
    MonitorUI ui(winspool);
    if (ui.Error())
        return Failed(self, "", ui.Error());
    std::u16string port = Utf8ToWide(name);
    SetLastError(ERROR_SUCCESS);
    // A null server and no parent window are passed; only the port's name tells the dialog what to
    // delete.
    if (!ui.Table().pfnDeletePortUI(nullptr, nullptr, port.c_str()))
        return Failed(self, Quoted(name), GetLastError());
    std::printf("port %s deleted\n", name.c_str());
    return cli::kOk;
}

// Level 2 asks for PORT_INFO_2W records with name, monitor and description. The first call passes
// no buffer and size 0, so it fails and reports the size needed.
int List(const CliCommand& self, const Winspool& winspool) {
    DWORD needed = 0, count = 0;
    std::unique_ptr<std::uint64_t[]> buffer;
    DWORD size = 0;
    // The list may grow between asking for its size and reading it.
    while (!winspool.enumPorts(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.get()), size, &needed,
                               &count)) {
        // Only a shortage that a larger buffer would cure retries; any other error, or a need no
        // larger than the current size, stops the loop instead of repeating it.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size)
            return Failed(self, "", GetLastError());
        size = needed;
        // Allocated in 8-byte units so the records are aligned for their pointers; size/8 + 1
        // units cover every byte, e.g. 100 bytes take 13 units (104 bytes).
        buffer = std::make_unique<std::uint64_t[]>(size / 8 + 1);
    }
    const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.get());
    for (DWORD i = 0; i < count; ++i)
        std::printf("%-20s %-22s %s\n", WideToUtf8(WideView(ports[i].pPortName)).c_str(),
                    WideToUtf8(WideView(ports[i].pMonitorName)).c_str(),
                    WideToUtf8(WideView(ports[i].pDescription)).c_str());
    return cli::kOk;
}

int Exists(const CliCommand& self, const Winspool& winspool, const std::string& name) {
    // Asking needs no administer access, only a channel to the monitor.
    Channel channel(winspool, MonitorObject(), 0);
    if (channel.Error())
        return Failed(self, "", channel.Error());
    DWORD rc = channel.SendName(u"PortExists", name);
    // A used name answers ERROR_PRINTER_ALREADY_EXISTS and exits kOk; a free one answers zero and
    // exits kFailed; any other code is reported as a failure.
    if (rc == ERROR_PRINTER_ALREADY_EXISTS) {
        std::printf("port %s exists\n", name.c_str());
        return cli::kOk;
    }
    if (rc != ERROR_SUCCESS)
        return Failed(self, Quoted(name), rc);
    std::printf("port %s does not exist\n", name.c_str());
    return cli::kFailed;
}

int Config(const CliCommand& self, const Winspool& winspool, const std::string& name,
           const std::string* description) {
    // The text and its terminating zero must fit szDescription, so a description exactly as long
    // as the field is refused by one byte.
    if (description && description->size() + 1 > sizeof(PortConfig::szDescription))
        throw CliUsageError("--description",
                            "is longer than " + std::to_string(kPortConfigText - 1) + " bytes");
    // Administer access is asked for only when the description changes; showing the configuration
    // needs none.
    Channel channel(winspool, MonitorObject(), description ? SERVER_ACCESS_ADMINISTER : 0);
    if (channel.Error())
        return Failed(self, "", channel.Error());
    PortConfig config{};
    std::u16string wide = Utf8ToWide(name);
    DWORD rc =
        channel.Send(u"GetConfig", wide.c_str(),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)), &config, sizeof config);
    // ERROR_INVALID_PARAMETER from GetConfig is taken to mean the monitor has no port of that
    // name, and is reported that way rather than as a system error.
    if (rc == ERROR_INVALID_PARAMETER)
        return self.Fail(Quoted(name), "no Vardeo port has that name", "see vardeo port list");
    if (rc != ERROR_SUCCESS)
        return Failed(self, Quoted(name), rc);
    // The configuration read back is changed in place and written whole, so only the description
    // differs; the field is cleared first so no byte of the old text remains after the new text
    // and its terminator.
    if (description) {
        std::memset(config.szDescription, 0, sizeof config.szDescription);
        std::memcpy(config.szDescription, description->c_str(), description->size());
        if ((rc = channel.Send(u"SetConfig", &config, sizeof config)))
            return Failed(self, Quoted(name), rc);
    }
    // After a change this shows the text just sent, not a fresh read from the monitor.
    std::printf("port:        %s\ndescription: %s\ndirectory:   %s\n", config.szPortName,
                config.szDescription, config.szDirectory);
    return cli::kOk;
}

// "winspool.drv", loaded for one command; throws when it cannot be.
void CheckUsable(const Winspool& winspool) {
    // The message names the module as ResolveModuleName gives it.
    if (!winspool.Usable())
        throw std::runtime_error("cannot load " + ResolveModuleName("winspool.drv"));
}

std::string ServerName(const CliArgs& args) {
    // --server only serves the dialog, so it is refused without --ui.
    if (args.Has("server") && !args.Has("ui"))
        throw CliUsageError("--server", "goes with --ui only");
    return args.Value("server");
}

int RunAdd(const CliCommand& self, const CliArgs& args) {
    std::string server = ServerName(args);
    // Exactly one of --ui and NAME is wanted: --ui with no operand gives true != true and passes,
    // while both or neither fail.
    if (args.Has("ui") != args.Operands().empty())
        throw CliUsageError("", args.Has("ui") ? "--ui asks for the name itself; give none"
                                               : "wants the port's NAME, or --ui");
    Winspool winspool;
    CheckUsable(winspool);
    if (args.Has("ui"))
        return AddWithDialog(self, winspool, args.Has("server") ? &server : nullptr);
    return Add(self, winspool, args.Operand(0));
}

// A port that printers print to is kept unless --force: their jobs would
// wait in the queue for a port that is gone.
bool MayDelete(const CliCommand& self, const CliArgs& args, const std::string& name) {
    std::string printers;
    // Read from the spooler's queue directly, before winspool.drv is loaded. Port names must match
    // exactly, and several printers are joined as "a", "b".
    for (const PrinterBinding& binding : CSpoolerQueue().Printers())
        if (binding.port == name)
            printers += (printers.empty() ? "" : ", ") + Quoted(binding.printer);
    if (printers.empty())
        return true;
    if (!args.Has("force")) {
        self.Fail(Quoted(name), "printer " + printers + " prints to it",
                  "--force deletes it all the same");
        return false;
    }
    self.Warn(Quoted(name), "printer " + printers +
                                " prints to it; its jobs will wait in the queue (see vardeo jobs)");
    return true;
}

int RunDelete(const CliCommand& self, const CliArgs& args) {
    // The printer check runs first for both the plain and the --ui delete, so a refused delete
    // never loads winspool.drv.
    if (!MayDelete(self, args, args.Operand(0)))
        return cli::kFailed;
    Winspool winspool;
    CheckUsable(winspool);
    if (args.Has("ui"))
        return DeleteWithDialog(self, winspool, args.Operand(0));
    return Delete(self, winspool, args.Operand(0));
}

int RunList(const CliCommand& self, const CliArgs&) {
    Winspool winspool;
    CheckUsable(winspool);
    return List(self, winspool);
}

int RunExists(const CliCommand& self, const CliArgs& args) {
    Winspool winspool;
    CheckUsable(winspool);
    return Exists(self, winspool, args.Operand(0));
}

int RunConfig(const CliCommand& self, const CliArgs& args) {
    Winspool winspool;
    CheckUsable(winspool);
    std::string description = args.Value("description");
    // The pointer is null unless --description is given, and a null pointer makes Config only
    // read.
    return Config(self, winspool, args.Operand(0),
                  args.Has("description") ? &description : nullptr);
}

// Shared by the add and delete commands.
const char* const kUiHelp =
    "use the port monitor's own dialog, as the printer settings do (needs a display: "
    "DISPLAY, or QT_QPA_PLATFORM=offscreen)";

// No minOperands, because with --ui no NAME is given; RunAdd checks the pairing of NAME and --ui
// itself.
CliCommand s_add({
    .name = "port add",
    .operands = "NAME",
    .summary = "add a Vardeo port (needs administer access)",
    .details = "Administer access: root, a member of the group lpadmin, or the owner of a "
               "private VARDEO_HOME. With --ui the add-port dialog proposes the next free "
               "name and takes no NAME.",
    .options =
        {
            {"ui", nullptr, kUiHelp},
            {"server", "S", "the server the dialog is for (with --ui)"},
        },
    .maxOperands = 1,
    .run = RunAdd,
});

CliCommand s_delete({
    .name = "port delete",
    .operands = "NAME",
    .summary = "delete a port (needs administer access)",
    .details = "A port that a printer prints to is kept unless --force is given.",
    .options =
        {
            {"ui", nullptr, kUiHelp},
            {"force", nullptr, "delete it even when a printer prints to it"},
        },
    .minOperands = 1,
    .maxOperands = 1,
    .run = RunDelete,
});

CliCommand s_list({
    .name = "port list",
    .summary = "list every port the spooler knows, with its monitor and description",
    .run = RunList,
});

// Its exit status is the answer, kOk when the name is used and kFailed when it is free, so scripts
// can test it.
CliCommand s_exists({
    .name = "port exists",
    .operands = "NAME",
    .summary = "tell whether the spooler lists a port of that name (exit 0) or not (exit 1)",
    .minOperands = 1,
    .maxOperands = 1,
    .run = RunExists,
});

// One command both reads and, with --description, writes the configuration.
CliCommand s_config({
    .name = "port config",
    .operands = "NAME",
    .summary = "show a port's configuration, or change its description",
    .options = {{"description", "TEXT",
                 "store TEXT as the port's description (needs administer access)"}},
    .minOperands = 1,
    .maxOperands = 1,
    .run = RunConfig,
});

} // namespace
