// `vardeo port`: the spooler's ports, administered as any client of the
// spooler does it: through "winspool.drv" and the port monitor's
// administration commands.
//
//   port add NAME                         "AddPort" (needs administer access)
//   port add --ui [--server S]            the monitor's add-port dialog (AddPortUI)
//   port delete NAME                      "DeletePort" (needs administer access)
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
#include "hosts/spooler/CPortMonitorHost.h"
#include "hosts/spooler/CXcvChannel.h"
#include "portmon/PortConfig.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/LoadedModule.h"
#include "platform/WideString.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

int Usage() {
    return CliCommand::Find("port")->Usage();
}

// "winspool.drv" and the client functions the command needs.
class Winspool {
    LoadedModule m_module{"winspool.drv"};

public:
    bool Usable() const { return openPrinter && closePrinter && xcvData && enumPorts; }

    const OpenPrinterWProc openPrinter = m_module.Proc<OpenPrinterWProc>("OpenPrinterW");
    const ClosePrinterProc closePrinter = m_module.Proc<ClosePrinterProc>("ClosePrinter");
    const XcvDataWProc xcvData = m_module.Proc<XcvDataWProc>("XcvDataW");
    const EnumPortsWProc enumPorts = m_module.Proc<EnumPortsWProc>("EnumPortsW");
};

// An administration channel opened through the spooler, closed on every path.
class Channel {
public:
    Channel(const Winspool& winspool, const std::string& object, ACCESS_MASK access)
        : m_winspool(winspool) {
        std::u16string name = Utf8ToWide("," + object);
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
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
        DWORD ignored = 0, status = 0;
        if (!m_winspool.xcvData(m_handle, command, static_cast<LPBYTE>(const_cast<void*>(input)),
                                inputSize, static_cast<LPBYTE>(output), outputSize,
                                needed ? needed : &ignored, &status))
            return GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE;
        return status;
    }
    DWORD SendName(const char16_t* command, const std::string& name) {
        std::u16string wide = Utf8ToWide(name);
        return Send(command, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
    }

private:
    const Winspool& m_winspool;
    HANDLE m_handle = nullptr;
    DWORD m_error = ERROR_SUCCESS;
};

std::string MonitorObject() {
    return std::string("XcvMonitor ") + kPortMonitorName;
}

int Failed(const std::string& what, DWORD code) {
    return CliCommand::Fail(what, SystemErrorText(code));
}

int Add(const Winspool& winspool, const std::string& name) {
    Channel channel(winspool, MonitorObject(), SERVER_ACCESS_ADMINISTER);
    if (channel.Error())
        return Failed("port add", channel.Error());
    if (DWORD rc = channel.SendName(u"PortExists", name))
        return Failed("port add \"" + name + "\"", rc);
    if (DWORD rc = channel.SendName(u"AddPort", name))
        return Failed("port add \"" + name + "\"", rc);
    std::printf("port %s added\n", name.c_str());
    return cli::kOk;
}

int Delete(const Winspool& winspool, const std::string& name) {
    Channel channel(winspool, "XcvPort " + name, SERVER_ACCESS_ADMINISTER);
    if (channel.Error())
        return Failed("port delete \"" + name + "\"", channel.Error());
    if (DWORD rc = channel.SendName(u"DeletePort", name))
        return Failed("port delete \"" + name + "\"", rc);
    std::printf("port %s deleted\n", name.c_str());
    return cli::kOk;
}

// The monitor's user-interface library, loaded from the path its "MonitorUI"
// command gives, with the table of InitializePrintMonitorUI.
class MonitorUI {
public:
    explicit MonitorUI(const Winspool& winspool) {
        Channel channel(winspool, MonitorObject(), 0);
        if ((m_error = channel.Error()))
            return;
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
        path.back() = 0;
        const LoadedModule& module = m_module.emplace(WideToUtf8(path.data()).c_str());
        if (!module) {
            m_error = GetLastError();
            return;
        }
        auto initialize = module.Proc<InitializePrintMonitorUIProc>("InitializePrintMonitorUI");
        m_table = initialize ? initialize() : nullptr;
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

int AddWithDialog(const Winspool& winspool, const std::string* server) {
    MonitorUI ui(winspool);
    if (ui.Error())
        return Failed("port add --ui", ui.Error());
    std::u16string monitor = Utf8ToWide(kPortMonitorName);
    std::u16string serverName = server ? Utf8ToWide(*server) : std::u16string();
    LPWSTR added = nullptr;
    SetLastError(ERROR_SUCCESS);
    if (!ui.Table().pfnAddPortUI(server ? serverName.c_str() : nullptr, nullptr, monitor.c_str(),
                                 &added))
        return Failed("port add --ui", GetLastError());
    std::string name = added ? WideToUtf8(WideView(added)) : std::string();
    if (added)
        GlobalFree(GlobalHandle(added));
    std::printf("port %s added\n", name.c_str());
    return cli::kOk;
}

int DeleteWithDialog(const Winspool& winspool, const std::string& name) {
    MonitorUI ui(winspool);
    if (ui.Error())
        return Failed("port delete --ui", ui.Error());
    std::u16string port = Utf8ToWide(name);
    SetLastError(ERROR_SUCCESS);
    if (!ui.Table().pfnDeletePortUI(nullptr, nullptr, port.c_str()))
        return Failed("port delete --ui \"" + name + "\"", GetLastError());
    std::printf("port %s deleted\n", name.c_str());
    return cli::kOk;
}

int List(const Winspool& winspool) {
    DWORD needed = 0, count = 0;
    std::unique_ptr<std::uint64_t[]> buffer;
    DWORD size = 0;
    // The list may grow between asking for its size and reading it.
    while (!winspool.enumPorts(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.get()), size, &needed,
                               &count)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size)
            return Failed("port list", GetLastError());
        size = needed;
        buffer = std::make_unique<std::uint64_t[]>(size / 8 + 1);
    }
    const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.get());
    for (DWORD i = 0; i < count; ++i)
        std::printf("%-20s %-22s %s\n", WideToUtf8(WideView(ports[i].pPortName)).c_str(),
                    WideToUtf8(WideView(ports[i].pMonitorName)).c_str(),
                    WideToUtf8(WideView(ports[i].pDescription)).c_str());
    return cli::kOk;
}

int Exists(const Winspool& winspool, const std::string& name) {
    Channel channel(winspool, MonitorObject(), 0);
    if (channel.Error())
        return Failed("port exists", channel.Error());
    DWORD rc = channel.SendName(u"PortExists", name);
    if (rc == ERROR_PRINTER_ALREADY_EXISTS) {
        std::printf("port %s exists\n", name.c_str());
        return cli::kOk;
    }
    if (rc != ERROR_SUCCESS)
        return Failed("port exists \"" + name + "\"", rc);
    std::printf("port %s does not exist\n", name.c_str());
    return cli::kFailed;
}

int Config(const Winspool& winspool, const std::string& name, const std::string* description) {
    if (description && description->size() + 1 > sizeof(PortConfig::szDescription))
        return CliCommand::Fail("port config", "the description is longer than " +
                                                   std::to_string(kPortConfigText - 1) + " bytes");
    Channel channel(winspool, MonitorObject(), description ? SERVER_ACCESS_ADMINISTER : 0);
    if (channel.Error())
        return Failed("port config", channel.Error());
    PortConfig config{};
    std::u16string wide = Utf8ToWide(name);
    DWORD rc =
        channel.Send(u"GetConfig", wide.c_str(),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)), &config, sizeof config);
    if (rc != ERROR_SUCCESS)
        return Failed("port config \"" + name + "\"", rc);
    if (description) {
        std::memset(config.szDescription, 0, sizeof config.szDescription);
        std::memcpy(config.szDescription, description->c_str(), description->size());
        if ((rc = channel.Send(u"SetConfig", &config, sizeof config)))
            return Failed("port config \"" + name + "\"", rc);
    }
    std::printf("port:        %s\ndescription: %s\ndirectory:   %s\n", config.szPortName,
                config.szDescription, config.szDirectory);
    return cli::kOk;
}

int RunPortWithDialog(const std::vector<std::string>& args) {
    const std::string* server = nullptr;
    const std::string* name = nullptr;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--ui")
            continue;
        if (args[0] == "add" && args[i] == "--server" && i + 1 < args.size() && !server)
            server = &args[++i];
        else if (args[0] == "delete" && !name && !args[i].empty() && args[i][0] != '-')
            name = &args[i];
        else
            return Usage();
    }
    if (args[0] == "delete" && !name)
        return Usage();
    Winspool winspool;
    if (!winspool.Usable())
        return CliCommand::Fail("port", "cannot load " + ResolveModuleName("winspool.drv"));
    return args[0] == "add" ? AddWithDialog(winspool, server) : DeleteWithDialog(winspool, *name);
}

int RunPort(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    const std::string& verb = args[0];
    if ((verb == "add" || verb == "delete") &&
        std::find(args.begin(), args.end(), "--ui") != args.end())
        return RunPortWithDialog(args);
    bool oneName = args.size() == 2 && !args[1].empty();
    const std::string* description = nullptr;
    if (verb == "config" && args.size() == 4 && args[2] == "--description")
        description = &args[3];
    else if (verb == "list" ? args.size() != 1 : !oneName)
        return Usage();
    if (verb != "add" && verb != "delete" && verb != "list" && verb != "exists" && verb != "config")
        return Usage();

    Winspool winspool;
    if (!winspool.Usable())
        return CliCommand::Fail("port", "cannot load " + ResolveModuleName("winspool.drv"));
    if (verb == "add")
        return Add(winspool, args[1]);
    if (verb == "delete")
        return Delete(winspool, args[1]);
    if (verb == "list")
        return List(winspool);
    if (verb == "exists")
        return Exists(winspool, args[1]);
    return Config(winspool, args[1], description);
}

CliCommand s_port("port",
                  "port add NAME | add --ui [--server S] | delete [--ui] NAME | list"
                  " | exists NAME | config NAME [--description TEXT]",
                  "add, delete, list and configure the spooler's ports", RunPort);

} // namespace
