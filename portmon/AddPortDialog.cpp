/*
 * Lets the user choose a free port name through dialogs and then creates the port. Names are
 * proposed as "Vardeo1:", "Vardeo2:" and so on. A colon is added to the user's entry, which is
 * checked against an in-use test, and each clash asks whether to try again. AddPortDialog checks
 * and creates the port through the printer's Xcv calls, while AddPortWithDialog checks the port
 * list and calls CreatePortKey and SavePortConfig itself.
 */
#include "portmon/AddPortDialog.h"

#include "portmon/PortAdmin.h"
#include "portmon/PortConfig.h"
#include "portmon/PortList.h"
#include "portmon/PortResources.h"
#include "portmon/XcvPrinter.h"

#include "platform/LastError.h"
#include "platform/WideString.h"

#include <functional>
#include <memory>
#include <new>

namespace {

using InUse = std::function<bool(const std::string& name)>;

DWORD ResultOf(DialogAnswer answer) {
    // Any answer other than Cancel (callers pass only non-Ok answers) is reported as
    // ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION.
    return answer == DialogAnswer::Cancel ? ERROR_CANCELLED
                                          : ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION;
}

// The record the dialog works on: size tag, version, the monitor's name as
// description; name and directory empty.
std::unique_ptr<PortConfig> NewRecord() {
    std::unique_ptr<PortConfig> config(new (std::nothrow) PortConfig{});
    if (config) {
        config->cbSize = kPortConfigSize;
        config->dwVersion = kPortConfigVersion;
        WideToUtf8Buf(Utf8ToWide(kMonitorName).c_str(), config->szDescription,
                      sizeof config->szDescription);
    }
    return config;
}

std::string Proposal(int lastNumber, const InUse& inUse) {
    std::string name;
    // This returns the first free name. For example, with lastNumber 3 and "Vardeo1:" and
    // "Vardeo2:" in use, it gives "Vardeo3:". If all are taken it returns the last one tried, and
    // a lastNumber below 1 gives an empty name.
    for (int i = 1; i <= lastNumber; ++i) {
        name = "Vardeo" + std::to_string(i) + ":";
        if (!inUse(name))
            break;
    }
    return name;
}

// Proposes, edits and checks until the user enters a name not in use (0, the
// name in config.szPortName) or cancels.
DWORD ChoosePortName(PortDialogRunner& dialogs, HWND window, PortConfig& config, int lastNumber,
                     const InUse& inUse) {
    for (;;) {
        std::string name = Proposal(lastNumber, inUse);
        DialogAnswer answer = dialogs.AskPortName(window, name);
        if (answer != DialogAnswer::Ok)
            return ResultOf(answer);
        // "COM" becomes "COM:", while an empty entry stays empty.
        if (!name.empty() && name.back() != ':')
            name += ':';
        // Through the wide form, so a name cut to the record never splits a character.
        WideToUtf8Buf(Utf8ToWide(name).c_str(), config.szPortName, sizeof config.szPortName);
        // The name is re-read from the record, so the check and the later creation use the same
        // possibly shortened name.
        name = config.szPortName;
        if (!inUse(name))
            return ERROR_SUCCESS;
        answer =
            dialogs.AskOkCancel(window, kPortInUseBefore + name + kPortInUseAfter, kAddPortTitle);
        if (answer != DialogAnswer::Ok)
            return ResultOf(answer);
    }
}

} // namespace

DWORD AddPortDialog(PortDialogRunner& dialogs, HWND window, HANDLE printer, std::u16string& name) {
    // The name is cleared first, so every early failure leaves the caller an empty name.
    name.clear();
    std::unique_ptr<PortConfig> config = NewRecord();
    if (!config)
        return ERROR_NOT_ENOUGH_MEMORY;
    // A check that cannot be made counts as "in use": the name is not taken blindly.
    InUse inUse = [printer](const std::string& candidate) {
        return SendXcvName(printer, u"PortExists", Utf8ToWide(candidate)) != ERROR_SUCCESS;
    };
    DWORD result = ChoosePortName(dialogs, window, *config, kProposalsUI, inUse);
    if (result != ERROR_SUCCESS)
        return result;
    std::u16string wide = Utf8ToWide(config->szPortName);
    result = SendXcvName(printer, u"AddPort", wide);
    if (result != ERROR_SUCCESS)
        return result;
    // The name is set only after AddPort succeeds, so it comes back even when SetConfig fails.
    name = wide;
    return SendXcv(printer, u"SetConfig", config.get(), sizeof(PortConfig));
}

BOOL AddPortWithDialog(PortDialogRunner& dialogs, LPCWSTR server, HWND window) {
    // Only a local server is served; any server name is refused.
    if (server)
        return FailWith(ERROR_ACCESS_DENIED);
    std::unique_ptr<PortConfig> config = NewRecord();
    if (!config)
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    InUse inUse = [](const std::string& candidate) { return IsPortListed(candidate.c_str()) != 0; };
    DWORD result = ChoosePortName(dialogs, window, *config, kProposalsFirstGeneration, inUse);
    if (result != ERROR_SUCCESS)
        return FailWith(result);
    if (!CreatePortKey(config->szPortName, nullptr) || !SavePortConfig(config.get(), nullptr))
        return FailWith(ERROR_INVALID_PARAMETER);
    return TRUE;
}
