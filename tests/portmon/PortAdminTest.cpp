// The monitor's port administration as the spooler host drives it: EnumPorts,
// the Xcv commands through libvardport.so's table, and the first-generation
// AddPortEx/DeletePort, on the stand-in registry of a private VARDEO_HOME.
#include "hosts/spooler/CPortMonitorHost.h"
#include "hosts/spooler/CSpooler.h"
#include "portmon/PortConfig.h"
#include "portmon/PortXcv.h"
#include "tests/portmon/PortKeys.h"

#include "tests/support/TempHome.h"

#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/Registry.h"
#include "platform/WideString.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The registry path under HKEY_LOCAL_MACHINE where each port is a sub-key named after it. The
// tests create and check keys here directly.
const std::string kPortsKey = std::string(kPortMonitorKey) + "\\Ports";

// Wide bytes of a string with its NUL.
DWORD W(const std::u16string& text) {
    // For u"Vardeo1:" this gives (8 + 1) * 2 = 18 bytes, the name size used throughout the
    // expected EnumPorts sizes.
    return DWORD((text.size() + 1) * sizeof(WCHAR));
}

// A caller's buffer: 8-byte aligned, filled with a marker byte.
struct Buffer {
    // Rounding up to whole 64-bit words keeps the start 8-byte aligned, as a structure array at
    // the front needs, and always leaves at least one spare byte. size is the length given to the
    // callee, not the size allocated. The 0xAB fill makes bytes the callee never wrote differ from
    // zero.
    explicit Buffer(std::size_t size) : words(size / 8 + 1), size(DWORD(size)) {
        std::memset(words.data(), 0xAB, words.size() * 8);
    }
    LPBYTE Bytes() { return reinterpret_cast<LPBYTE>(words.data()); }
    std::vector<std::uint64_t> words;
    DWORD size;
};

// Opens the key with read access only, to test whether it is there, and closes the handle at once.
bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class PortAdmin : public ::testing::Test {
protected:
    // Loads the port monitor through the spooler host and keeps its function table. The ASSERT
    // stops the test here if the module cannot be loaded.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_host.Load(error)) << error;
        m_table = m_host.Table();
    }

    BOOL Enum(DWORD level, LPBYTE buffer, DWORD size, DWORD& needed, DWORD& count) {
        // Both outputs start at 0xDEAD, so a test can tell whether EnumPorts wrote them.
        needed = count = 0xDEAD;
        return m_table->pfnEnumPorts(m_host.Monitor(), nullptr, level, buffer, size, &needed,
                                     &count);
    }

    HANDLE OpenXcv(ACCESS_MASK access) {
        HANDLE h = nullptr;
        // Opens the monitor's own Xcv channel by name with the given server access rights, which
        // decide the commands it may run.
        EXPECT_TRUE(m_table->pfnXcvOpenPort(m_host.Monitor(), u"Vardeo Port Monitor", access, &h));
        return h;
    }

    DWORD Xcv(HANDLE h, const char16_t* command, const void* input, DWORD inputSize,
              void* output = nullptr, DWORD outputSize = 0, DWORD* needed = nullptr) {
        // The callee always gets a place to write the needed size, so a dummy is passed when the
        // caller does not ask for it.
        DWORD ignored = 0;
        return m_table->pfnXcvDataPort(h, command, static_cast<const BYTE*>(input), inputSize,
                                       static_cast<LPBYTE>(output), outputSize,
                                       needed ? needed : &ignored);
    }
    DWORD XcvName(HANDLE h, const char16_t* command, const std::u16string& name) {
        // The name is passed with its NUL, which the size from W counts.
        return Xcv(h, command, name.c_str(), W(name));
    }

    // Declared before m_host, so the private home exists before the host is built and is destroyed
    // after it.
    TempHome m_home;
    CPortMonitorHost m_host;
    const MONITOR2* m_table = nullptr;
};

} // namespace

TEST_F(PortAdmin, EnumPortsWithoutPortsOrWithAnEmptyPortsKey) {
    Buffer buffer(64);
    DWORD needed, count;
    // No "Ports" key at all: no ports, whether a buffer is given or not.
    EXPECT_TRUE(Enum(1, buffer.Bytes(), buffer.size, needed, count));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Enum(2, nullptr, 0, needed, count));
    EXPECT_EQ(needed, 0u);

    HKEY ports = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPortsKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &ports, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(ports);
    // An empty one: any buffer will do; none is too small for nothing.
    EXPECT_TRUE(Enum(2, buffer.Bytes(), 0, needed, count));
    EXPECT_EQ(count, 0u);
    SetLastError(0);
    EXPECT_FALSE(Enum(2, nullptr, 0, needed, count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 0u);
}

TEST_F(PortAdmin, EnumPortsSizesAndLayout) {
    AddPortKey("Vardeo1:");
    // 64-bit structures; the 32-bit figures of the same formulas are 22 and 118.
    struct Case {
        DWORD level;
        DWORD needed;
    } cases[] = {
        {1, DWORD(sizeof(PORT_INFO_1W) + 18)},
        {2, DWORD(sizeof(PORT_INFO_2W) + 18 + 40 + 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        DWORD needed, count;
        SetLastError(0);
        EXPECT_FALSE(Enum(c.level, nullptr, 0, needed, count));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(needed, c.needed);

        // A buffer one byte short fails, still reports the full size and writes no entries.
        Buffer small(c.needed - 1);
        SetLastError(0);
        EXPECT_FALSE(Enum(c.level, small.Bytes(), small.size, needed, count));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(needed, c.needed);
        EXPECT_EQ(count, 0u);

        Buffer exact(c.needed);
        ASSERT_TRUE(Enum(c.level, exact.Bytes(), exact.size, needed, count));
        EXPECT_EQ(needed, c.needed);
        ASSERT_EQ(count, 1u);
        // Strings are packed from the buffer's end downward, so the only name starts 18 bytes
        // before the end.
        LPBYTE end = exact.Bytes() + exact.size;
        if (c.level == 1) {
            PORT_INFO_1W info;
            // The structure is copied out with memcpy, which needs no alignment of the source.
            std::memcpy(&info, exact.Bytes(), sizeof info);
            EXPECT_EQ(reinterpret_cast<LPBYTE>(info.pName), end - 18);
            EXPECT_EQ(WideView(info.pName), u"Vardeo1:");
        } else {
            PORT_INFO_2W info;
            std::memcpy(&info, exact.Bytes(), sizeof info);
            // Port name at the very end, then monitor name, then description below it.
            EXPECT_EQ(reinterpret_cast<LPBYTE>(info.pPortName), end - 18);
            EXPECT_EQ(reinterpret_cast<LPBYTE>(info.pMonitorName), end - 18 - 40);
            EXPECT_EQ(reinterpret_cast<LPBYTE>(info.pDescription), end - 18 - 40 - 40);
            EXPECT_EQ(WideView(info.pPortName), u"Vardeo1:");
            EXPECT_EQ(WideView(info.pMonitorName), u"Vardeo Port Monitor");
            EXPECT_EQ(WideView(info.pDescription), u"Vardeo Port Monitor");
            EXPECT_EQ(info.fPortType, PORT_TYPE_WRITE);
            EXPECT_EQ(info.Reserved, 0u);
        }
    }
    DWORD needed, count;
    SetLastError(0);
    // Level 3 is refused with ERROR_INVALID_LEVEL before any size is worked out.
    EXPECT_FALSE(Enum(3, nullptr, 0, needed, count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(PortAdmin, EnumPortsPacksEveryPortAndCountsUnreadableKeysWithoutDescription) {
    AddPortKey("Vardeo1:", "Büro");
    AddPortKey("Vardeo2:", nullptr);
    // A key directory the registry lists but cannot open by its name.
    std::string portsDir = m_home.Path() + "/registry/HKEY_LOCAL_MACHINE";
    // Builds the on-disk directory of the Ports key, in which each key level is a keys/<name>
    // directory below the hive's directory.
    for (const char* part : {"System", "Print", "Monitors", "Vardeo Port Monitor", "Ports"})
        portsDir += std::string("/keys/") + part;
    ASSERT_TRUE(fs::is_directory(portsDir));
    // A directory named Vardeo3\x: enumeration lists it, but opening treats the backslash as a
    // separator, so its description cannot be read.
    fs::create_directories(portsDir + "/keys/Vardeo3\\x");

    DWORD needed, count;
    EXPECT_FALSE(Enum(2, nullptr, 0, needed, count));
    const DWORD monitor = 40;
    DWORD expected =
        3 * sizeof(PORT_INFO_2W) + (18 + monitor + 10) + (18 + monitor + 2) + (20 + monitor + 2);
    ASSERT_EQ(needed, expected);
    // An odd-sized buffer still gets its strings on even addresses.
    Buffer buffer(needed + 1);
    ASSERT_TRUE(Enum(2, buffer.Bytes(), buffer.size, needed, count));
    ASSERT_EQ(count, 3u);
    std::vector<PORT_INFO_2W> infos(3);
    std::memcpy(infos.data(), buffer.Bytes(), 3 * sizeof(PORT_INFO_2W));
    EXPECT_EQ(WideView(infos[0].pPortName), u"Vardeo1:");
    EXPECT_EQ(WideView(infos[0].pDescription), u"Büro");
    EXPECT_EQ(WideView(infos[1].pPortName), u"Vardeo2:");
    EXPECT_EQ(WideView(infos[1].pDescription), u"");
    EXPECT_EQ(WideView(infos[2].pPortName), u"Vardeo3\\x");
    EXPECT_EQ(WideView(infos[2].pDescription), u"");
    // The first port's strings are nearest the end; all lie above the structures.
    EXPECT_GT(infos[0].pPortName, infos[1].pPortName);
    EXPECT_EQ(reinterpret_cast<LPBYTE>(infos[2].pDescription),
              buffer.Bytes() + 3 * sizeof(PORT_INFO_2W));
    // Every port name starts on an even address even though the buffer ends on an odd one.
    for (const PORT_INFO_2W& info : infos)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info.pPortName) % 2, 0u);
}

TEST_F(PortAdmin, EnumPortsNamesAreCountedInCharacters) {
    // 63 characters of two bytes each are listed whole; a name of 64 ends the list.
    std::u16string longest(63, u'\u00FC');
    // The 63 ü characters take 126 bytes in UTF-8 but count as 63 characters. Only this name is
    // listed: needed is one structure plus (63 + 1) * 2 = 128 bytes, so the 64-character key adds
    // nothing.
    AddPortKey(WideToUtf8(longest));
    AddPortKey(std::string(64, 'z'));
    DWORD needed, count;
    Buffer buffer(1024);
    ASSERT_TRUE(Enum(1, buffer.Bytes(), buffer.size, needed, count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(needed, sizeof(PORT_INFO_1W) + 128);
    PORT_INFO_1W info;
    std::memcpy(&info, buffer.Bytes(), sizeof info);
    EXPECT_EQ(WideView(info.pName), longest);
}

TEST_F(PortAdmin, XcvCommands) {
    AddPortKey("Vardeo1:");
    // The two handles differ only in rights: in the cases below, admin may add and delete ports
    // and user may only query.
    HANDLE admin = OpenXcv(SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE);
    HANDLE user = OpenXcv(SERVER_ACCESS_ENUMERATE);
    ASSERT_TRUE(admin && user);
    const std::u16string tooLong(64, u'p');

    // The cases run in order and depend on one another: Vardeo2: is added, then found, then
    // deleted, and deleting it a second time fails.
    struct Case {
        const char* what;
        bool asAdmin;
        const char16_t* command;
        std::u16string name;
        DWORD result;
    } cases[] = {
        {"add", true, u"AddPort", u"Vardeo2:", ERROR_SUCCESS},
        {"add again", true, u"AddPort", u"Vardeo2:", ERROR_INVALID_PARAMETER},
        {"add the spooler's own port", true, u"AddPort", u"FILE:", ERROR_INVALID_PARAMETER},
        {"add without right", false, u"AddPort", u"Vardeo3:", ERROR_ACCESS_DENIED},
        {"empty name", true, u"AddPort", u"", ERROR_INVALID_PARAMETER},
        {"dot dot", true, u"AddPort", u"..", ERROR_INVALID_PARAMETER},
        {"slash", true, u"AddPort", u"a/b", ERROR_INVALID_PARAMETER},
        {"backslash", true, u"AddPort", u"Vardeo1:\\x", ERROR_INVALID_PARAMETER},
        {"64 characters", true, u"AddPort", tooLong, ERROR_INVALID_PARAMETER},
        // The spooler lists a printer's ports separated by commas and keeps
        // its records in lines of tab-separated fields.
        {"comma", true, u"AddPort", u"Vardeo5:,Vardeo6:", ERROR_INVALID_PARAMETER},
        {"tab", true, u"AddPort", u"Vardeo\t5:", ERROR_INVALID_PARAMETER},
        {"exists", false, u"PortExists", u"Vardeo1:", ERROR_PRINTER_ALREADY_EXISTS},
        {"exists, added", false, u"PortExists", u"Vardeo2:", ERROR_PRINTER_ALREADY_EXISTS},
        {"exists, other monitor", false, u"PortExists", u"FILE:", ERROR_PRINTER_ALREADY_EXISTS},
        {"exists, other case", false, u"PortExists", u"vardeo1:", ERROR_SUCCESS},
        {"exists, unknown", false, u"PortExists", u"Vardeo9:", ERROR_SUCCESS},
        {"delete without right", false, u"DeletePort", u"Vardeo2:", ERROR_ACCESS_DENIED},
        {"delete", true, u"DeletePort", u"Vardeo2:", ERROR_SUCCESS},
        {"delete missing", true, u"DeletePort", u"Vardeo2:", ERROR_INVALID_PARAMETER},
        {"delete outside", true, u"DeletePort", u"..", ERROR_INVALID_PARAMETER},
        {"unknown command", true, u"RemovePort", u"Vardeo1:", ERROR_INVALID_PARAMETER},
    };
    // PortExists answers ERROR_PRINTER_ALREADY_EXISTS for a taken name, FILE: of another monitor
    // included, and ERROR_SUCCESS for a free one. It compares case exactly, so vardeo1: counts as
    // free.
    for (const Case& c : cases)
        EXPECT_EQ(XcvName(c.asAdmin ? admin : user, c.command, c.name), c.result) << c.what;
    // Only the original port is left, so none of the refused adds created a key.
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo1:"});

    // A name must end within the input it came in.
    std::u16string name = u"Vardeo4:";
    // The byte count leaves out the NUL, so the name does not end inside the input and is refused.
    EXPECT_EQ(Xcv(admin, u"AddPort", name.c_str(), DWORD(name.size() * 2)),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Xcv(admin, u"AddPort", nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(KeyExists(kPortsKey + "\\Vardeo4:"));

    EXPECT_TRUE(m_table->pfnXcvClosePort(admin));
    EXPECT_TRUE(m_table->pfnXcvClosePort(user));
}

TEST_F(PortAdmin, XcvAddCreatesThePortsKeyAndDescription) {
    HANDLE admin = OpenXcv(SERVER_ACCESS_ADMINISTER);
    // The Ports key does not exist yet; AddPort creates it together with the port's key and
    // default description.
    EXPECT_FALSE(KeyExists(kPortsKey));
    EXPECT_EQ(XcvName(admin, u"AddPort", u"Vardeo1:"), ERROR_SUCCESS);
    EXPECT_EQ(PortDescription("Vardeo1:"), "Vardeo Port Monitor");
    m_table->pfnXcvClosePort(admin);
}

TEST_F(PortAdmin, XcvMonitorUI) {
    HANDLE user = OpenXcv(0);
    DWORD needed = 0xDEAD;
    // A null output with a nonzero size is refused, and needed is left untouched.
    EXPECT_EQ(Xcv(user, u"MonitorUI", nullptr, 0, nullptr, 4096, &needed),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 0xDEADu) << "no output, no size";

    // Both paths are canonicalized before they are compared, so they need only name the same file.
    std::string path = fs::canonical(ResolveModuleName(kPortMonitorModule)).string();
    // The path's UTF-16 size in bytes, with its NUL.
    DWORD bytes = W(Utf8ToWide(path));
    std::vector<char16_t> out(path.size() + 8, u'#');
    // One byte short, the call fails, reports the full byte count and leaves the output untouched.
    EXPECT_EQ(Xcv(user, u"MonitorUI", nullptr, 0, out.data(), bytes - 1, &needed),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, bytes);
    EXPECT_EQ(out[0], u'#');
    EXPECT_EQ(Xcv(user, u"MonitorUI", nullptr, 0, out.data(), bytes, &needed), ERROR_SUCCESS);
    EXPECT_EQ(fs::canonical(WideToUtf8(out.data())).string(), path);
    m_table->pfnXcvClosePort(user);
}

TEST_F(PortAdmin, XcvGetAndSetConfig) {
    AddPortKey("Vardeo1:");
    HANDLE admin = OpenXcv(SERVER_ACCESS_ADMINISTER);
    HANDLE user = OpenXcv(SERVER_ACCESS_ENUMERATE);
    std::u16string port = u"Vardeo1:";

    // Filled with 0xEE so that a failed call can be seen to have written nothing.
    std::vector<BYTE> out(kPortConfigSize, 0xEE);
    DWORD needed = 0;
    // The output is smaller than a whole record, so the call fails and reports kPortConfigSize.
    EXPECT_EQ(Xcv(user, u"GetConfig", port.c_str(), W(port), out.data(), 775, &needed),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, kPortConfigSize);
    EXPECT_EQ(out[0], 0xEE);

    PortConfig config;
    EXPECT_EQ(Xcv(user, u"GetConfig", port.c_str(), W(port), &config, sizeof config, &needed),
              ERROR_SUCCESS);
    EXPECT_TRUE(IsValidPortConfig(config));
    EXPECT_STREQ(config.szPortName, "Vardeo1:");
    EXPECT_STREQ(config.szDescription, "Vardeo Port Monitor");
    // The directory reported is the home's jobs directory, not anything stored with the port.
    EXPECT_EQ(std::string(config.szDirectory), m_home.Path() + "/jobs/");

    // A missing port: 87, and the record still holds the defaults.
    std::u16string missing = u"Vardeo9:";
    PortConfig defaults;
    EXPECT_EQ(Xcv(user, u"GetConfig", missing.c_str(), W(missing), &defaults, sizeof defaults),
              ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(IsValidPortConfig(defaults));
    // The defaults carry the name that was asked for.
    EXPECT_STREQ(defaults.szPortName, "Vardeo9:");
    EXPECT_STREQ(defaults.szDescription, "Vardeo Port Monitor");

    // Each bad record starts as a copy of changed, so exactly one thing is wrong in it.
    PortConfig changed = config;
    std::strcpy(changed.szDescription, "Empfang");
    std::strcpy(changed.szDirectory, "/elsewhere/");
    PortConfig version2 = changed;
    version2.dwVersion = 2;
    PortConfig noPort = changed;
    std::strcpy(noPort.szPortName, "Vardeo9:");
    PortConfig unterminated = changed;
    // The whole description field is filled with no NUL, so its text does not end inside the
    // field.
    std::memset(unterminated.szDescription, 'x', sizeof unterminated.szDescription);
    struct Case {
        const char* what;
        HANDLE h;
        const PortConfig* record;
        DWORD size;
        DWORD result;
    } cases[] = {
        {"without right", user, &changed, kPortConfigSize, ERROR_ACCESS_DENIED},
        {"version 2", admin, &version2, kPortConfigSize, ERROR_INVALID_PARAMETER},
        {"short input", admin, &changed, kPortConfigSize - 1, ERROR_INVALID_PARAMETER},
        {"no input", admin, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"missing key", admin, &noPort, kPortConfigSize, ERROR_INVALID_PARAMETER},
        {"unterminated text", admin, &unterminated, kPortConfigSize, ERROR_INVALID_PARAMETER},
    };
    // No refused SetConfig changes the stored description, and the missing-key case does not
    // create Vardeo9:.
    for (const Case& c : cases) {
        EXPECT_EQ(Xcv(c.h, u"SetConfig", c.record, c.size), c.result) << c.what;
        EXPECT_EQ(PortDescription("Vardeo1:"), "Vardeo Port Monitor") << c.what;
    }
    EXPECT_FALSE(KeyExists(kPortsKey + "\\Vardeo9:"));

    // A full, valid record from an admin handle changes only the description; the new directory is
    // not stored.
    EXPECT_EQ(Xcv(admin, u"SetConfig", &changed, sizeof changed), ERROR_SUCCESS);
    EXPECT_EQ(PortDescription("Vardeo1:"), "Empfang");
    // Only the description is kept: the directory stays the temporary one.
    EXPECT_EQ(Xcv(user, u"GetConfig", port.c_str(), W(port), &config, sizeof config),
              ERROR_SUCCESS);
    EXPECT_STREQ(config.szDescription, "Empfang");
    EXPECT_EQ(std::string(config.szDirectory), m_home.Path() + "/jobs/");
    m_table->pfnXcvClosePort(admin);
    m_table->pfnXcvClosePort(user);
}

TEST_F(PortAdmin, XcvHandlesAreChecked) {
    HANDLE h = OpenXcv(SERVER_ACCESS_ADMINISTER);
    std::u16string port = u"Vardeo1:";
    // A port handle is no Xcv handle.
    HANDLE portHandle = nullptr;
    ASSERT_TRUE(m_table->pfnOpenPort(m_host.Monitor(), port.data(), &portHandle));
    // Null, a port handle from OpenPort and the address of a local string are all refused as Xcv
    // handles, both for data and for closing.
    for (HANDLE bad : {HANDLE(nullptr), portHandle, HANDLE(&port)}) {
        EXPECT_EQ(XcvName(bad, u"PortExists", port), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(m_table->pfnXcvClosePort(bad));
    }
    EXPECT_TRUE(m_table->pfnClosePort(portHandle));
    EXPECT_TRUE(m_table->pfnXcvClosePort(h));
    // A closed Xcv handle is refused afterwards, and closing it a second time fails.
    EXPECT_EQ(XcvName(h, u"AddPort", port), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(m_table->pfnXcvClosePort(h));
    // Opening without a place to write the handle fails.
    EXPECT_FALSE(m_table->pfnXcvOpenPort(m_host.Monitor(), u"x", 0, nullptr));
}

TEST(PortAdminFirstGeneration, AddPortExDeletePortAndEnumPorts) {
    TempHome home;
    HMODULE module = LoadLibraryA(kPortMonitorModule);
    ASSERT_NE(module, nullptr);
    // The first-generation entry point takes the monitor's registry root as a wide string and
    // returns its MONITOREX table.
    auto initialize = GetProc<InitializePrintMonitorProc>(module, "InitializePrintMonitor");
    std::u16string root = Utf8ToWide(kPortMonitorKey);
    MONITOREX* ex = initialize(root.data());
    ASSERT_NE(ex, nullptr);
    const MONITOR& table = ex->Monitor;
    ASSERT_TRUE(table.pfnAddPortEx && table.pfnDeletePort && table.pfnEnumPorts);
    // AddPort and ConfigurePort show dialogs (PortUITest).

    std::u16string one = u"Vardeo1:", two = u"Vardeo2:", server = u"\\\\server",
                   monitor = u"Vardeo Port Monitor";
    PORT_INFO_1W level1{one.data()};
    PORT_INFO_2W level2{two.data(), monitor.data(), nullptr, 0, 0};
    // Level 1 is added with a monitor name and level 2 without one. A second add of Vardeo1: fails
    // because it is already listed, and level 3 is refused.
    EXPECT_TRUE(table.pfnAddPortEx(nullptr, 1, reinterpret_cast<LPBYTE>(&level1), monitor.data()));
    EXPECT_TRUE(table.pfnAddPortEx(nullptr, 2, reinterpret_cast<LPBYTE>(&level2), nullptr));
    EXPECT_FALSE(table.pfnAddPortEx(nullptr, 1, reinterpret_cast<LPBYTE>(&level1), nullptr))
        << "already listed";
    SetLastError(0);
    EXPECT_FALSE(table.pfnAddPortEx(nullptr, 3, reinterpret_cast<LPBYTE>(&level1), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    EXPECT_EQ(PortKeys(), (std::vector<std::string>{"Vardeo1:", "Vardeo2:"}));

    DWORD needed = 0, count = 0;
    Buffer buffer(512);
    // A named server is refused, while the null server succeeds.
    EXPECT_FALSE(
        table.pfnEnumPorts(server.data(), 1, buffer.Bytes(), buffer.size, &needed, &count));
    EXPECT_TRUE(table.pfnEnumPorts(nullptr, 1, buffer.Bytes(), buffer.size, &needed, &count));
    EXPECT_EQ(count, 2u);
    // Two level-1 entries, each with a name of 18 bytes.
    EXPECT_EQ(needed, 2 * sizeof(PORT_INFO_1W) + 18 + 18);

    // DeletePort refuses a named server as well, and a deleted port cannot be deleted a second
    // time.
    EXPECT_FALSE(table.pfnDeletePort(server.data(), nullptr, one.data()));
    EXPECT_TRUE(table.pfnDeletePort(nullptr, nullptr, one.data()));
    EXPECT_FALSE(table.pfnDeletePort(nullptr, nullptr, one.data())) << "already gone";
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo2:"});
    FreeLibrary(module);
}
