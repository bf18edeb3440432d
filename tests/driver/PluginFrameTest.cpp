// The plug-in's COM frame as a host sees it: the exports, the class factory,
// reference and lock counting, and the answers of the plug-in object.
#include "PluginTestHost.h"

#include "platform/EnginePalette.h"
#include "platform/LastError.h"
#include "tests/support/TempHome.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// An identifier that is not the plug-in's class; asked for as a class, it must bring
// CLASS_E_CLASSNOTAVAILABLE.
constexpr IID kOtherIid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// The identifier of the base interface IPrintOemUni: the object answers only
// for the whole interface.
constexpr IID kBaseIid = {
    0xD67EBBF0, 0x78BF, 0x11D1, {0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};
// The signature the plug-in answers for GetInfo mode 1 and writes into its private devmode header.
// DevMode compares it with the input's signature to tell its own record from a foreign one.
constexpr DWORD kSignature = 0x45444F43;

// The plug-in's private devmode as these tests lay it out: the extra header (size, signature,
// version) and one DWORD after it. That makes 16 bytes, the size DevMode mode 1 reports and the
// most that any convert copies.
struct OemDev {
    OEM_DMEXTRAHEADER header;
    DWORD value;
};

// Each test gets a fresh temporary home and a freshly loaded module. Members are built in order,
// so the home exists before the module loads and is torn down after it.
class PluginFrame : public ::testing::Test {
protected:
    TempHome home;
    PluginModule module;
};

TEST_F(PluginFrame, GetClassObjectServesOnlyTheClassFactoryOfThePluginClass) {
    struct Case {
        const char* name;
        CLSID clsid;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"factory", kPluginClsid, IID_IClassFactory, S_OK},
        {"unknown", kPluginClsid, IID_IUnknown, S_OK},
        {"other class", kOtherIid, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"plug-in interface of the factory", kPluginClsid, IID_IPrintOemUni2, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null sentinel, so the check below proves that a failing call writes null rather
        // than leaving the pointer untouched.
        void* ppv = reinterpret_cast<void*>(1);
        EXPECT_EQ(module.GetClassObject(c.clsid, c.iid, &ppv), c.expected);
        // Success and a non-null pointer must go together. For example, "other class" expects
        // CLASS_E_CLASSNOTAVAILABLE and ppv reset to null.
        EXPECT_EQ(ppv != nullptr, c.expected == S_OK);
        // Releases every object handed out, so the live count is back to zero for the CanUnloadNow
        // check after the loop.
        if (ppv)
            static_cast<IUnknown*>(ppv)->Release();
    }
    // Without an out pointer the call fails with E_POINTER before any class or interface is
    // served.
    EXPECT_EQ(module.GetClassObject(kPluginClsid, IID_IClassFactory, nullptr), E_POINTER);
    // A class factory is not a live object.
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST_F(PluginFrame, CreateInstanceAnswersOnlyTheWholeInterfaceAndRestoresTheLiveCount) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        module.GetClassObject(kPluginClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    struct Case {
        const char* name;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"plug-in interface", IID_IPrintOemUni2, S_OK},
        {"unknown", IID_IUnknown, S_OK},
        {"base interface", kBaseIid, E_NOINTERFACE},
        {"driver services", IID_IPrintOemDriverUni, E_NOINTERFACE},
        {"class factory", IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinel again: a refused interface must leave ppv null, not stale.
        void* ppv = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(nullptr, c.iid, &ppv), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(ppv, nullptr);
            // While the instance is held the module refuses to unload. The Release must reach 0,
            // which shows a new instance starts with exactly one reference.
            EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
            EXPECT_EQ(static_cast<IUnknown*>(ppv)->Release(), 0u);
        } else {
            EXPECT_EQ(ppv, nullptr);
        }
        // After every case, success or not, no object is left alive, so a refused CreateInstance
        // must not leak the object it may have built.
        EXPECT_EQ(module.CanUnloadNow(), S_OK);
    }
    void* ppv = nullptr;
    // Passing the factory itself as outer unknown asks for aggregation. The factory refuses that
    // and leaves ppv null.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown, &ppv),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(ppv, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // The factory came from GetClassObject with one reference, so this Release reaches 0 and the
    // module may unload again.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST_F(PluginFrame, CanUnloadOnlyWithoutObjectsAndLocks) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        module.GetClassObject(kPluginClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    // A live object alone blocks unloading, before any lock is taken.
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The object starts at one reference: AddRef gives 2, and two Releases bring it to 0 and
    // destroy it.
    EXPECT_EQ(plugin->AddRef(), 2u);
    EXPECT_EQ(plugin->Release(), 1u);
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE); // the lock holds it
    // Unlocking is what frees the module. The factory reference still held does not block it, as
    // the first test shows.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
    factory->Release();
}

TEST_F(PluginFrame, QueryInterfaceOfThePluginObject) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    void* ppv = nullptr;
    EXPECT_EQ(plugin->QueryInterface(IID_IUnknown, &ppv), S_OK);
    // Asking for IUnknown gives back the same pointer as the plug-in interface. The final Release
    // reaching 0 after this extra Release shows the two share one count.
    EXPECT_EQ(ppv, static_cast<void*>(plugin));
    static_cast<IUnknown*>(ppv)->Release();
    ppv = reinterpret_cast<void*>(1);
    // The base interface is refused even though IPrintOemUni2 extends it, and ppv is reset from
    // its sentinel to null.
    EXPECT_EQ(plugin->QueryInterface(kBaseIid, &ppv), E_NOINTERFACE);
    EXPECT_EQ(ppv, nullptr);
    EXPECT_EQ(plugin->Release(), 0u);
}

TEST_F(PluginFrame, GetInfoAnswers) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    // Each row gives a mode, a buffer size, whether a buffer and a size pointer are passed, and
    // the answer expected. For example, "buffer of 3" asks for the 4-byte signature with room for
    // 3 bytes: the call fails with ERROR_INSUFFICIENT_BUFFER and still reports 4 as needed. A bad
    // mode or a missing size pointer leaves needed at 0.
    struct Case {
        const char* name;
        DWORD mode;
        DWORD cbSize;
        bool buffer;
        bool needed;
        HRESULT expected;
        DWORD value;      // with S_OK
        DWORD lastError;  // with E_FAIL
        DWORD neededSize; // what *pcbNeeded reads afterwards
    } cases[] = {
        {"signature", 1, 4, true, true, S_OK, kSignature, 0, 4},
        {"version", 3, 4, true, true, S_OK, 1, 0, 4},
        {"interface version mode", 2, 4, true, true, E_FAIL, 0, ERROR_INVALID_PARAMETER, 0},
        {"unknown mode", 7, 4, true, true, E_FAIL, 0, ERROR_INVALID_PARAMETER, 0},
        {"buffer of 3", 1, 3, true, true, E_FAIL, 0, ERROR_INSUFFICIENT_BUFFER, 4},
        {"no buffer", 3, 4, false, true, E_FAIL, 0, ERROR_INSUFFICIENT_BUFFER, 4},
        {"no size out", 1, 4, true, false, E_FAIL, 0, ERROR_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer holds a pattern, so a success that did not write the value fails the
        // comparison. needed starts at 0 so that rows expecting no size report can be checked.
        DWORD value = 0xAAAAAAAA;
        DWORD needed = 0;
        // Cleared so the check reads the error this call set, not one left by an earlier row.
        SetLastError(0);
        HRESULT hr = plugin->GetInfo(c.mode, c.buffer ? &value : nullptr, c.cbSize,
                                     c.needed ? &needed : nullptr);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(needed, c.neededSize);
        if (hr == S_OK)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(GetLastError(), c.lastError);
    }
    plugin->Release();
}

TEST_F(PluginFrame, DevModeSizeDefaultConvertAndMerge) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    // What mode 2 must write: size 16, the plug-in's signature, version 1, value 0.
    const OemDev defaults{{16, kSignature, 1}, 0};
    // The plug-in's own signature with a different version (7) and value (99), to show which parts
    // a convert keeps.
    const OemDev ours{{16, kSignature, 7}, 99};
    const OemDev foreign{{16, 0x11111111, 3}, 55};
    // Sizes that claim more than the record: no more than 16 bytes move.
    const OemDev oversized{{0x7FFFFFFF, kSignature, 2}, 42};
    // Modes 2, 3 and 4 are default, convert and merge. For "convert, same signature" the output
    // gets value 99 from the input but still reads version 1, not the input's 7. A foreign
    // signature on convert gives the defaults. Both merge rows end with the defaults whatever the
    // output held before.
    struct Case {
        const char* name;
        DWORD mode;
        const OemDev* in;
        OemDev out;
        OemDev expected;
    } cases[] = {
        {"default", 2, nullptr, {{0, 0, 0}, 77}, defaults},
        {"convert, same signature", 3, &ours, {{16, kSignature, 1}, 5}, {{16, kSignature, 1}, 99}},
        {"convert, other signature",
         3,
         &foreign,
         {{16, 0x22222222, 9}, 5},
         {{16, kSignature, 1}, 0}},
        {"convert, oversized",
         3,
         &oversized,
         {{0x7FFFFFFF, kSignature, 1}, 5},
         {{16, kSignature, 1}, 42}},
        {"merge, other signature", 4, &foreign, {{16, 0x22222222, 9}, 5}, defaults},
        {"merge, same signature", 4, &ours, {{16, kSignature, 1}, 5}, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OEMDMPARAM param{};
        param.cbSize = sizeof param;
        // Per-row copies, so the plug-in never writes into the shared table. A row without input
        // passes a null pOEMDMIn, as the default mode does.
        OemDev in = c.in ? *c.in : OemDev{};
        OemDev out = c.out;
        param.pOEMDMIn = c.in ? &in : nullptr;
        param.pOEMDMOut = &out;
        EXPECT_EQ(plugin->DevMode(c.mode, &param), S_OK);
        // Compares all 16 bytes. On a mismatch the message prints the four fields, the signature
        // in hex.
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof out), 0)
            << out.header.dwSize << " " << std::hex << out.header.dwSignature << " "
            << out.header.dwVersion << " " << out.value;
    }
    OEMDMPARAM param{};
    // Mode 1 only reports the size of the private record in cbBufSize.
    EXPECT_EQ(plugin->DevMode(1, &param), S_OK);
    EXPECT_EQ(param.cbBufSize, 16u);
    // Modes outside 1 to 4 fail and set ERROR_INVALID_PARAMETER.
    for (DWORD mode : {0u, 5u}) {
        SetLastError(0);
        EXPECT_EQ(plugin->DevMode(mode, &param), E_FAIL);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A null parameter block fails even for the default mode.
    EXPECT_EQ(plugin->DevMode(2, nullptr), E_FAIL);
    plugin->Release();
}

TEST_F(PluginFrame, GetImplementedMethodNamesExactly) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    struct Case {
        const char* name;
        HRESULT expected;
    } cases[] = {
        {"CommandCallback", S_OK},    {"ImageProcessing", S_OK},
        {"imageprocessing", S_FALSE}, {"ImageProcessing ", S_FALSE},
        {"FilterGraphics", S_FALSE},  {"WritePrinter", S_FALSE},
        {"TTYGetInfo", S_FALSE},      {"", S_FALSE},
        {"EnableDriver", S_FALSE},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        // Matching is exact and case-sensitive: "imageprocessing" and a trailing space both get
        // S_FALSE, as do the empty name and names of methods that exist on the interface but are
        // not implemented here.
        EXPECT_EQ(plugin->GetImplementedMethod(name.data()), c.expected) << c.name;
    }
    // A null name gets S_FALSE, not an error code.
    EXPECT_EQ(plugin->GetImplementedMethod(nullptr), S_FALSE);
    plugin->Release();
}

TEST_F(PluginFrame, MethodsNotImplementedTouchNothing) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    // Pattern values. The checks after the calls prove that no unimplemented method wrote through
    // its out pointers.
    DWORD dw = 0x5A5A5A5A;
    INT i = 0x5A5A5A5A;
    BYTE buffer[8] = {};
    EXPECT_EQ(plugin->DriverDMS(nullptr, buffer, sizeof buffer, &dw), E_NOTIMPL);
    EXPECT_EQ(plugin->FilterGraphics(nullptr, buffer, sizeof buffer), E_NOTIMPL);
    EXPECT_EQ(plugin->Compression(nullptr, buffer, buffer, 8, 8, &i), E_NOTIMPL);
    EXPECT_EQ(plugin->HalftonePattern(nullptr, buffer, 1, 1, 1, 1, buffer, 8), E_NOTIMPL);
    EXPECT_EQ(plugin->MemoryUsage(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(plugin->TTYGetInfo(nullptr, 0, buffer, 8, &dw), E_NOTIMPL);
    EXPECT_EQ(plugin->DownloadFontHeader(nullptr, nullptr, &dw), E_NOTIMPL);
    EXPECT_EQ(plugin->DownloadCharGlyph(nullptr, nullptr, 0, &dw, &dw), E_NOTIMPL);
    EXPECT_EQ(plugin->TTDownloadMethod(nullptr, nullptr, &dw), E_NOTIMPL);
    EXPECT_EQ(plugin->OutputCharStr(nullptr, nullptr, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(plugin->SendFontCmd(nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(plugin->TextOutAsBitmap(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, 0),
              E_NOTIMPL);
    EXPECT_EQ(plugin->WritePrinter(nullptr, buffer, 8, &dw), E_NOTIMPL);
    // dw was passed to many of the calls above as an out pointer, so one check covers them all.
    EXPECT_EQ(dw, 0x5A5A5A5Au);
    EXPECT_EQ(i, 0x5A5A5A5A);
    // CommandCallback answers 0 whatever the ID.
    for (DWORD id : {0u, 1u, 1000u}) {
        // Starts at 7 so the check below proves the callback really stores 0.
        INT result = 7;
        EXPECT_EQ(plugin->CommandCallback(nullptr, id, 0, nullptr, &result), S_OK);
        EXPECT_EQ(result, 0);
    }
    plugin->Release();
}

TEST_F(PluginFrame, EnableDriverPublishesTheThreeHooksInOrder) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    DRVENABLEDATA ded{};
    // Asked with engine version 0x00030000 and the full structure size, the plug-in answers driver
    // version 0x00010000 and its own hook table.
    ASSERT_EQ(plugin->EnableDriver(0x00030000, sizeof ded, &ded), S_OK);
    EXPECT_EQ(ded.iDriverVersion, 0x00010000u);
    // ASSERT, so the indexing below never reads past the entries reported.
    ASSERT_EQ(ded.c, 3u);
    EXPECT_EQ(ded.pdrvfn[0].iFunc, INDEX_DrvStartDoc);
    EXPECT_EQ(ded.pdrvfn[1].iFunc, INDEX_DrvEndDoc);
    EXPECT_EQ(ded.pdrvfn[2].iFunc, INDEX_DrvStartPage);
    for (ULONG i = 0; i < ded.c; ++i)
        EXPECT_NE(ded.pdrvfn[i].pfn, nullptr);
    plugin->Release();
}

TEST_F(PluginFrame, EnablePdevGivesA24BitDeviceTheBgrPaletteOnly) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    struct Case {
        ULONG bits;
        bool replaced;
    } cases[] = {{1, false}, {24, true}, {8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        TestDevice device(plugin, c.bits);
        // A replaced palette is one the plug-in put in place of the host's. Only 24 bits per pixel
        // gets one, and it is in BGR mode; 1 and 8 bits keep the host's indexed palette.
        EXPECT_EQ(device.m_devInfo.hpalDefault != device.m_hostPalette, c.replaced);
        EXPECT_EQ(EngQueryPaletteMode(device.m_devInfo.hpalDefault),
                  c.replaced ? PAL_BGR : PAL_INDEXED);
        // Disabled inside the loop so each device is torn down before the next is enabled on the
        // same plug-in object.
        EXPECT_EQ(device.Disable(), S_OK);
    }
    plugin->Release();
}

// A host object that answers (or not) for the driver services interface and
// counts its references.
class Services final : public IUnknown {
public:
    // With answers false the object refuses every interface, standing for a host without driver
    // services.
    explicit Services(bool answers) : m_answers(answers) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // Only with m_answers set, and only for the driver services IID, does it hand out itself
        // and count a reference. Otherwise ppv is nulled.
        if (m_answers && IsEqualGUID(riid, IID_IPrintOemDriverUni)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRef; }
    // Never frees, because the objects live on the test's stack. m_cRef starts at 1 for the test's
    // own hold, so a count of 2 means the plug-in holds one reference.
    ULONG Release() override { return --m_cRef; }
    ULONG m_cRef = 1;
    bool m_answers;
};

TEST_F(PluginFrame, PublishDriverInterfaceHoldsTheServicesUntilDisableDriver) {
    IPrintOemUni2* plugin = module.Create();
    ASSERT_NE(plugin, nullptr);
    Services refusing(false), services(true), later(true);
    // A host that refuses the interface, and a null host, both give E_FAIL.
    EXPECT_EQ(plugin->PublishDriverInterface(&refusing), E_FAIL);
    EXPECT_EQ(plugin->PublishDriverInterface(nullptr), E_FAIL);
    EXPECT_EQ(plugin->PublishDriverInterface(&services), S_OK);
    // The plug-in keeps the interface it asked for, so the count goes from 1 to 2.
    EXPECT_EQ(services.m_cRef, 2u);
    // Already held: S_OK without asking again.
    EXPECT_EQ(plugin->PublishDriverInterface(&later), S_OK);
    // The second host was not even queried: its count stays at 1.
    EXPECT_EQ(later.m_cRef, 1u);
    EXPECT_EQ(plugin->DisableDriver(), S_OK);
    // DisableDriver gives back the reference, and the held interface is cleared, so the next
    // publish asks again.
    EXPECT_EQ(services.m_cRef, 1u);
    // Held again, and released with the object.
    EXPECT_EQ(plugin->PublishDriverInterface(&later), S_OK);
    EXPECT_EQ(later.m_cRef, 2u);
    EXPECT_EQ(plugin->Release(), 0u);
    // Destroying the plug-in object also releases the interface it held.
    EXPECT_EQ(later.m_cRef, 1u);
}

} // namespace
