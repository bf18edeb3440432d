// `vardeo port`: the spooler's ports, administered as any client of the
// spooler does it: through "winspool.drv" and the port monitor's
// administration commands.
//
//   port add NAME                         "AddPort" (needs administer access)
//   port delete NAME                      "DeletePort" (needs administer access)
//   port list                             every port the spooler lists (EnumPortsW)
//   port exists NAME                      "PortExists"; exit 0 when in use, 1 when not
//   port config NAME [--description TEXT] "GetConfig", and "SetConfig" with a new
//                                         description (needs administer access)
#include "hosts/cli/CliCommand.h"
#include "hosts/spooler/CPortMonitorHost.h"
#include "hosts/spooler/CXcvChannel.h"
#include "portmon/PortConfig.h"

#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int Usage() {
    return CliCommand::Find("port")->Usage();
}

// "winspool.drv" and the client functions the command needs.
class Winspool {
public:
    Winspool() : m_module(LoadLibraryA("winspool.drv")) {
        if (!m_module)
            return;
        openPrinter = GetProc<OpenPrinterWProc>(m_module, "OpenPrinterW");
        closePrinter = GetProc<ClosePrinterProc>(m_module, "ClosePrinter");
        xcvData = GetProc<XcvDataWProc>(m_module, "XcvDataW");
        enumPorts = GetProc<EnumPortsWProc>(m_module, "EnumPortsW");
    }
    ~Winspool() {
        if (m_module)
            FreeLibrary(m_module);
    }
    Winspool(const Winspool&) = delete;
    Winspool& operator=(const Winspool&) = delete;
    bool Usable() const { return openPrinter && closePrinter && xcvData && enumPorts; }

    OpenPrinterWProc openPrinter = nullptr;
    ClosePrinterProc closePrinter = nullptr;
    XcvDataWProc xcvData = nullptr;
    EnumPortsWProc enumPorts = nullptr;

private:
    HMODULE m_module;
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
               DWORD outputSize = 0) {
        DWORD needed = 0, status = 0;
        if (!m_winspool.xcvData(m_handle, command, static_cast<LPBYTE>(const_cast<void*>(input)),
                                inputSize, static_cast<LPBYTE>(output), outputSize, &needed,
                                &status))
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

int RunPort(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    const std::string& verb = args[0];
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
                  "port add NAME | delete NAME | list | exists NAME"
                  " | config NAME [--description TEXT]",
                  "add, delete, list and configure the spooler's ports", RunPort);

} // namespace
