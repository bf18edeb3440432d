// The port monitor's user interface with its dialogs answered from a script:
// the add-port interaction through the spooler's administration channel
// (AddPortUI) and directly on the registry (first-generation AddPort), the
// delete and configure entries, the Xcv names, the exported table and
// `vardeo port ... --ui`.
#include "portmon/PortUI.h"
#include "portmon/AddPortDialog.h"
#include "portmon/PortRegistry.h"
#include "portmon/XcvPrinter.h"

#include "hosts/spooler/CPortMonitorHost.h"
#include "tests/portmon/PortKeys.h"
#include "tests/portmon/ScriptedDialogs.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The message recorded when "Vardeo1:" is refused as taken, in the "title|text" form the scripted
// dialogs record. It is shared by every case that re-enters that name.
const std::string kInUse =
    "Add Vardeo Port|Port \"Vardeo1:\" is already used.  Please select a unique port name";

// Numbered(1, 3) gives "Vardeo1:", "Vardeo2:" and "Vardeo3:"; the result is empty when first is
// greater than last.
std::vector<std::string> Numbered(int first, int last) {
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i)
        names.push_back("Vardeo" + std::to_string(i) + ":");
    return names;
}

// Takes the vector by value, so the caller's list keeps its case order while the copy matches the
// sorted PortKeys().
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the scripted dialogs for the test's duration.
class ScriptedUI : public ::testing::Test {
protected:
    // The runner keeps a pointer to m_dialogs. Script later replaces that member by assignment, so
    // the registered pointer stays valid and sees the new script.
    void SetUp() override { SetPortDialogRunner(&m_dialogs); }
    // Unregisters the runner so that no later test reaches this fixture's destroyed dialogs.
    void TearDown() override { SetPortDialogRunner(nullptr); }

    void Script(std::vector<DialogStep> steps) { m_dialogs = ScriptedDialogs(std::move(steps)); }

    TempHome m_home;
    ScriptedDialogs m_dialogs;
};

// One add-port interaction: the ports before, who adds (AddPortUI through
// the spooler, or the first generation's AddPort), the answers, and what
// must come of it.
struct AddCase {
    const char* name;
    bool firstGeneration;
    std::vector<std::string> present;
    std::vector<DialogStep> script;
    BOOL result;
    DWORD error; // when FALSE
    // Every name the dialog offered, in order, before the scripted answer replaced it.
    std::vector<std::string> proposals;
    // Every message shown, in order, as "title|text".
    std::vector<std::string> messages;
    std::string added; // the new port, if any
};

class AddPortInteraction : public ScriptedUI, public ::testing::WithParamInterface<AddCase> {};

// The second generation's proposal stops at Vardeo9: when 1 to 9 are taken. The first generation
// goes beyond that: Vardeo11: when 1 to 10 are taken, and Vardeo99: even when that one is taken
// too. A refused or in-use name either asks again with a fresh proposal or ends in
// ERROR_CANCELLED.
const AddCase kAddCases[] = {
    {"NoPortsProposesOne", false, {}, {Accept()}, TRUE, 0, {"Vardeo1:"}, {}, "Vardeo1:"},
    {"OneAndTwoPresentProposesThree",
     false,
     {"Vardeo1:", "Vardeo2:"},
     {Accept()},
     TRUE,
     0,
     {"Vardeo3:"},
     {},
     "Vardeo3:"},
    {"AllNineTakenProposesNine",
     false,
     Numbered(1, 9),
     {Enter("Vardeo10")},
     TRUE,
     0,
     {"Vardeo9:"},
     {},
     "Vardeo10:"},
    {"ColonIsAppended", false, {}, {Enter("Empfang")}, TRUE, 0, {"Vardeo1:"}, {}, "Empfang:"},
    {"NameInUseAsksAgainWithAFreshProposal",
     false,
     {"Vardeo1:"},
     {Enter("Vardeo1"), Confirm(DialogAnswer::Ok), Enter("Lager:")},
     TRUE,
     0,
     {"Vardeo2:", "Vardeo2:"},
     {kInUse},
     "Lager:"},
    {"PortOfAnotherMonitorIsInUse",
     false,
     {},
     {Enter("FILE:"), Confirm(DialogAnswer::Cancel)},
     FALSE,
     ERROR_CANCELLED,
     {"Vardeo1:"},
     {"Add Vardeo Port|Port \"FILE:\" is already used.  Please select a unique port name"},
     ""},
    {"CancelInTheDialog",
     false,
     {"Vardeo1:"},
     {CancelDialog()},
     FALSE,
     ERROR_CANCELLED,
     {"Vardeo2:"},
     {},
     ""},
    {"CancelInTheMessage",
     false,
     {"Vardeo1:"},
     {Enter("Vardeo1:"), Confirm(DialogAnswer::Cancel)},
     FALSE,
     ERROR_CANCELLED,
     {"Vardeo2:"},
     {kInUse},
     ""},
    // The monitor refuses names that are not a single registry key.
    {"NameOutsideThePortsIsRefused",
     false,
     {},
     {Enter("../Monitors")},
     FALSE,
     ERROR_INVALID_PARAMETER,
     {"Vardeo1:"},
     {},
     ""},
    {"EmptyNameIsRefused",
     false,
     {},
     {Enter("")},
     FALSE,
     ERROR_INVALID_PARAMETER,
     {"Vardeo1:"},
     {},
     ""},
    {"NoWindowCanBeShown",
     false,
     {},
     {{DialogStep::Name, DialogAnswer::Unavailable, std::nullopt}},
     FALSE,
     ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION,
     {"Vardeo1:"},
     {},
     ""},

    {"FirstGenerationProposesBeyondNine",
     true,
     Numbered(1, 10),
     {Accept()},
     TRUE,
     0,
     {"Vardeo11:"},
     {},
     "Vardeo11:"},
    {"FirstGenerationAllTakenProposesNinetyNine",
     true,
     Numbered(1, 99),
     {Accept(), Confirm(DialogAnswer::Cancel)},
     FALSE,
     ERROR_CANCELLED,
     {"Vardeo99:"},
     {"Add Vardeo Port|Port \"Vardeo99:\" is already used.  Please select a unique port name"},
     ""},
    {"FirstGenerationNameInUseAsksAgain",
     true,
     {"Vardeo1:"},
     {Enter("Vardeo1"), Confirm(DialogAnswer::Ok), Enter("Lager")},
     TRUE,
     0,
     {"Vardeo2:", "Vardeo2:"},
     {kInUse},
     "Lager:"},
    {"FirstGenerationCancel",
     true,
     {},
     {CancelDialog()},
     FALSE,
     ERROR_CANCELLED,
     {"Vardeo1:"},
     {},
     ""},
    {"FirstGenerationRefusedName",
     true,
     {},
     {Enter("a\\b")},
     FALSE,
     ERROR_INVALID_PARAMETER,
     {"Vardeo1:"},
     {},
     ""},
};

} // namespace

// The flow is the same for every case. Create the present keys, load the script and call the
// chosen entry point. Then check the result and error, that the script was used exactly, the
// proposals and messages, the keys left behind and the returned name.
TEST_P(AddPortInteraction, ProposesChecksAndAdds) {
    const AddCase& c = GetParam();
    for (const std::string& port : c.present)
        AddPortKey(port);
    Script(c.script);

    LPWSTR out = nullptr;
    // A nonzero value is set first, so the expected error matches only if the failing call set it
    // itself.
    SetLastError(0xBEEF);
    BOOL result;
    if (c.firstGeneration) {
        // The first-generation AddPort takes no monitor name, so its registry root is set
        // beforehand. The test stops if that is refused.
        ASSERT_TRUE(SetFirstGenerationRoot(Utf8ToWide(kPortMonitorKey).c_str()));
        result = AddPort(nullptr, nullptr, nullptr);
    } else {
        std::u16string monitor = Utf8ToWide(kPortMonitorName);
        result = AddPortUI(nullptr, nullptr, monitor.c_str(), &out);
    }
    // Read straight after the call, before any EXPECT runs code that could overwrite it.
    DWORD error = GetLastError();

    EXPECT_EQ(result, c.result);
    if (!result) {
        EXPECT_EQ(error, c.error);
    }
    // Finished means every step was used and no dialog came out of order.
    // NameInUseAsksAgainWithAFreshProposal, for example, needs all three of its steps.
    EXPECT_TRUE(m_dialogs.Finished());
    EXPECT_EQ(m_dialogs.proposals, c.proposals);
    EXPECT_EQ(m_dialogs.messages, c.messages);

    // The keys must be exactly the present ones plus the added one, and the added key must carry
    // the default description.
    std::vector<std::string> expected = c.present;
    if (!c.added.empty()) {
        expected.push_back(c.added);
        EXPECT_EQ(PortDescription(c.added), "Vardeo Port Monitor");
    }
    EXPECT_EQ(PortKeys(), Sorted(expected));

    // Nothing is returned through out for the first generation, which has no such parameter, or on
    // failure.
    if (c.firstGeneration || !result) {
        EXPECT_EQ(out, nullptr);
    } else {
        // The name comes in fixed global memory that the caller frees.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(WideToUtf8(WideView(out)), c.added);
        // GlobalHandle maps the pointer back to its block. The size must be the characters plus
        // the terminator: "Vardeo3:" gives 9 * sizeof(WCHAR) bytes. GlobalFree returns null on
        // success, and the block is released here.
        HGLOBAL block = GlobalHandle(out);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(GlobalSize(block), (WideLength(out) + 1) * sizeof(WCHAR));
        EXPECT_EQ(GlobalFree(block), nullptr);
    }
}

namespace {
// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const AddCase& c, std::ostream* out) {
    *out << c.name;
}
} // namespace

// Each instance is named after its case, as in
// PortUI/AddPortInteraction.ProposesChecksAndAdds/NoPortsProposesOne.
INSTANTIATE_TEST_SUITE_P(PortUI, AddPortInteraction, ::testing::ValuesIn(kAddCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortUIXcvName, ServerKeywordAndName) {
    // longest is 232 characters, the longest server name the table expects to be accepted; tooLong
    // adds one more and must be refused.
    const std::u16string longest(256 - 6 - 10 - 8, u's'), tooLong = longest + u"s";
    struct Case {
        const char16_t* server;
        const char16_t* keyword;
        const char16_t* name;
        bool built;
        // In the expected names, a null or empty server gives no prefix, and a server is followed
        // by a backslash before the comma. A null or empty name drops both the space and the name.
        std::u16string xcvName;
    } cases[] = {
        {nullptr, u"XcvMonitor", u"Vardeo Port Monitor", true, u",XcvMonitor Vardeo Port Monitor"},
        {u"", u"XcvPort", u"Vardeo1:", true, u",XcvPort Vardeo1:"},
        {u"\\\\print", u"XcvPort", u"Vardeo1:", true, u"\\\\print\\,XcvPort Vardeo1:"},
        {nullptr, u"XcvMonitor", u"", true, u",XcvMonitor"},
        {nullptr, u"XcvMonitor", nullptr, true, u",XcvMonitor"},
        {longest.c_str(), u"XcvMonitor", u"Vardeo1:", true, longest + u"\\,XcvMonitor Vardeo1:"},
        {tooLong.c_str(), u"XcvMonitor", u"Vardeo1:", false, u""},
    };
    for (const Case& c : cases) {
        // Pre-filled so the test can check that a refused build leaves the output unchanged.
        std::u16string built = u"untouched";
        // The expected name labels the failing case in gtest's output.
        EXPECT_EQ(BuildXcvName(c.server, c.keyword, c.name, built), c.built)
            << WideToUtf8(c.xcvName);
        EXPECT_EQ(built, c.built ? c.xcvName : u"untouched");
    }
}

// Both calls fail before any dialog is shown and before any key is written.
TEST_F(ScriptedUI, AddPortUIWithAServerNameOpensThatServersMonitor) {
    std::u16string monitor = Utf8ToWide(kPortMonitorName);
    struct Case {
        std::u16string server;
        DWORD error;
    } cases[] = {
        // This spooler serves no other server: the name reaches it and is refused.
        {u"\\\\print", ERROR_INVALID_PRINTER_NAME},
        // Too long for an Xcv name: nothing is opened.
        {std::u16string(256 - 6 - 10 - 19 + 1, u's'), ERROR_INVALID_NAME},
    };
    // The second server name is 222 characters, built the same way as longest but with 19 in place
    // of 8 and one character added; it is refused without opening anything.
    for (const Case& c : cases) {
        LPWSTR out = nullptr;
        SetLastError(0);
        EXPECT_FALSE(AddPortUI(c.server.c_str(), nullptr, monitor.c_str(), &out));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_TRUE(m_dialogs.proposals.empty());
    EXPECT_TRUE(PortKeys().empty());
}

// A server name is refused with ERROR_ACCESS_DENIED before any dialog is shown.
TEST_F(ScriptedUI, FirstGenerationAddPortRefusesAServerName) {
    std::u16string server = u"\\\\print";
    SetLastError(0);
    EXPECT_FALSE(AddPort(server.data(), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(m_dialogs.proposals.empty());
}

// The cases run in order and the second depends on the first: once Vardeo1: is deleted, deleting
// it again fails. ".." is refused, another monitor's port "FILE:" gives
// ERROR_INVALID_PRINTER_NAME, and a 251-character name gives ERROR_INVALID_NAME. Only Vardeo2: may
// remain.
TEST_F(ScriptedUI, DeletePortUI) {
    AddPortKey("Vardeo1:");
    AddPortKey("Vardeo2:");
    struct Case {
        std::u16string port;
        BOOL result;
        DWORD error;
    } cases[] = {
        {u"Vardeo1:", TRUE, 0},
        {u"Vardeo1:", FALSE, ERROR_INVALID_PARAMETER},
        {u"Vardeo9:", FALSE, ERROR_INVALID_PARAMETER},
        {u"..", FALSE, ERROR_INVALID_PARAMETER},
        {u"FILE:", FALSE, ERROR_INVALID_PRINTER_NAME},
        {std::u16string(256 - 6 - 7 + 1, u'p'), FALSE, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(DeletePortUI(nullptr, nullptr, c.port.c_str()), c.result) << WideToUtf8(c.port);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error) << WideToUtf8(c.port);
        }
    }
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo2:"});
    EXPECT_TRUE(m_dialogs.messages.empty()) << "deleting asks nothing";
}

// Each call shows the same message. On the third call the runner answers Unavailable, so that call
// returns FALSE. ShowMessage records the text before answering, so all three messages appear.
TEST_F(ScriptedUI, ConfigureSaysThereIsNothingToConfigure) {
    std::u16string port = u"Vardeo1:";
    Script({Acknowledge(DialogAnswer::Ok), Acknowledge(DialogAnswer::Ok),
            Acknowledge(DialogAnswer::Unavailable)});
    EXPECT_TRUE(ConfigurePortUI(nullptr, nullptr, port.c_str()));
    EXPECT_TRUE(ConfigurePort(nullptr, nullptr, port.data()));
    SetLastError(0);
    EXPECT_FALSE(ConfigurePortUI(nullptr, nullptr, port.c_str())) << "not shown, not said";
    EXPECT_EQ(GetLastError(), ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
    EXPECT_TRUE(m_dialogs.Finished());
    const std::string said = "Vardeo Port Monitor|No configuration to do here!";
    EXPECT_EQ(m_dialogs.messages, std::vector<std::string>(3, said));
    EXPECT_TRUE(PortKeys().empty());
}

// Loads the module and checks three tables. The UI table has the right size and all three dialog
// entries. The first-generation table from InitializePrintMonitor has AddPort and ConfigurePort.
// The MONITOR2 table has neither.
TEST(PortUIExports, TheLibraryHandsOutBothTables) {
    TempHome home;
    HMODULE module = LoadLibraryA(kPortMonitorModule);
    ASSERT_NE(module, nullptr);
    auto initializeUI = GetProc<InitializePrintMonitorUIProc>(module, "InitializePrintMonitorUI");
    ASSERT_NE(initializeUI, nullptr);
    const MONITORUI* ui = initializeUI();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->dwMonitorUISize, sizeof(MONITORUI));
    EXPECT_TRUE(ui->pfnAddPortUI && ui->pfnConfigurePortUI && ui->pfnDeletePortUI);

    auto initialize = GetProc<InitializePrintMonitorProc>(module, "InitializePrintMonitor");
    std::u16string root = Utf8ToWide(kPortMonitorKey);
    MONITOREX* ex = initialize(root.data());
    ASSERT_NE(ex, nullptr);
    EXPECT_TRUE(ex->Monitor.pfnAddPort && ex->Monitor.pfnConfigurePort);
    // The second generation has no dialog slots: its dialogs are in MONITORUI.
    auto initialize2 = GetProc<InitializePrintMonitor2Proc>(module, "InitializePrintMonitor2");
    // A zeroed MONITORINIT and an out handle are enough for InitializePrintMonitor2 to hand out
    // its table.
    MONITORINIT init{};
    HANDLE monitor = nullptr;
    const MONITOR2* table = initialize2(&init, &monitor);
    EXPECT_FALSE(table->pfnAddPort || table->pfnConfigurePort);
    FreeLibrary(module);
}

// The command is run with the xcb platform and without DISPLAY or WAYLAND_DISPLAY, so no display
// is available. The cases run in order: the first deletes the only key and the second finds it
// gone.
TEST(PortUICommand, PortAddAndDeleteWithTheMonitorsUserInterface) {
    TempHome home;
    AddPortKey("Vardeo1:");
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    } cases[] = {
        {"port delete --ui Vardeo1:", 0, "port Vardeo1: deleted"},
        {"port delete --ui Vardeo1:", 1,
         "vardeo: port delete: \"Vardeo1:\": refused as invalid (error 87)"},
        {"port add --ui --server '\\\\print'", 1,
         "vardeo: port add: no such monitor or port (error 1801)"},
        // Without a display the dialog is not shown and nothing ends the process.
        {"port add --ui", 1, "vardeo: port add: no display to show the dialog on"},
        {"port delete --ui", 2, "usage"},
        {"port add --ui Vardeo2:", 2, "usage"},
    };
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const Case& c : cases) {
        // Each case passes when the exit status matches and the output contains the expected text.
        Outcome run = RunVardeo(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
    }
    // Nothing was added: the only key was deleted and every add failed.
    EXPECT_TRUE(PortKeys().empty());
}
