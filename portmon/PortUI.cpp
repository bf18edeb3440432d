/*
 * Carries out the user-interface entries by talking to the spooler's Xcv interface and showing
 * dialogs through a PortDialogRunner. WithDialogs picks that runner on each call: the one set by
 * SetPortDialogRunner if any, otherwise windows from the dialogs module, otherwise NoDialogs when
 * that module or one of its exports is missing. The dialogs module is loaded once and never
 * unloaded. Adding and deleting go through an XcvPrinter opened on the Xcv name and closed before
 * the entry returns; configuring only shows a message. Every entry turns an exception into
 * ERROR_NOT_ENOUGH_MEMORY.
 */
#include "portmon/PortUI.h"

#include "portmon/AddPortDialog.h"
#include "portmon/PortDialogsModule.h"
#include "portmon/PortResources.h"
#include "portmon/XcvPrinter.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Atomic, so a runner set on one thread is seen by entries on another; it is not owned and must
// outlive every call that may use it.
std::atomic<PortDialogRunner*> g_runner{nullptr};

// Stands in when the dialogs module cannot be had: no window can be shown.
class NoDialogs : public PortDialogRunner {
public:
    // Every question answers Unavailable, which callers treat as failure.
    DialogAnswer AskPortName(HWND, std::string&) override { return DialogAnswer::Unavailable; }
    DialogAnswer AskOkCancel(HWND, const std::string&, const std::string&) override {
        return DialogAnswer::Unavailable;
    }
    DialogAnswer ShowMessage(HWND, const std::string&, const std::string&) override {
        return DialogAnswer::Unavailable;
    }
};

struct DialogsModule {
    CreatePortDialogsProc create = nullptr;
    DestroyPortDialogsProc destroy = nullptr;
};

// The Qt dialogs module, loaded once and kept.
const DialogsModule& Dialogs() {
    static DialogsModule module;
    static std::once_flag loaded;
    // call_once loads the module only once even when first calls come concurrently; the handle is
    // kept for the life of the process.
    std::call_once(loaded, [] {
        if (HMODULE handle = LoadLibraryA(kPortDialogsModule)) {
            module.create = GetProc<CreatePortDialogsProc>(handle, "CreatePortDialogs");
            module.destroy = GetProc<DestroyPortDialogsProc>(handle, "DestroyPortDialogs");
        }
    });
    return module;
}

// Runs `use` with the runner set for tests, or with Qt windows that last
// until it returns.
template <typename Use> auto WithDialogs(Use use) {
    if (PortDialogRunner* runner = g_runner.load())
        return use(*runner);
    const DialogsModule& module = Dialogs();
    // Both exports are needed, since the windows made by one must be destroyed by the other.
    if (!module.create || !module.destroy) {
        NoDialogs none;
        return use(none);
    }
    // The deleter destroys the windows when `use` returns or throws.
    std::unique_ptr<PortDialogRunner, DestroyPortDialogsProc> dialogs(module.create(),
                                                                      module.destroy);
    // A null from the module counts as out of memory, which the entry's catch reports.
    if (!dialogs)
        throw std::bad_alloc();
    return use(*dialogs);
}

// The name in fixed global memory, as the caller of AddPortUI releases it.
LPWSTR CopyToGlobal(const std::u16string& name) {
    SIZE_T bytes = (name.size() + 1) * sizeof(WCHAR);
    // GMEM_FIXED makes the locked pointer the block itself, so the pointer returned is the one the
    // caller frees.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
    // Null on failure; AddPortUI then still returns TRUE, with a null name.
    if (!block)
        return nullptr;
    auto* text = static_cast<LPWSTR>(GlobalLock(block));
    std::memcpy(text, name.c_str(), bytes);
    return text;
}

BOOL SayNothingToConfigure(HWND hWnd) {
    DialogAnswer answer = WithDialogs([hWnd](PortDialogRunner& dialogs) {
        return dialogs.ShowMessage(hWnd, kNothingToConfigure, kMonitorName);
    });
    // Only an Ok answer counts; no window (Unavailable) or any other answer gives
    // ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION.
    return answer == DialogAnswer::Ok ? TRUE : FailWith(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
}

} // namespace

BOOL AddPortUI(LPCWSTR pszServer, HWND hWnd, LPCWSTR pszMonitorNameIn, LPWSTR* ppszPortNameOut) {
    try {
        // Cleared first, so every failing path leaves the caller a null name.
        if (ppszPortNameOut)
            *ppszPortNameOut = nullptr;
        std::u16string xcvName;
        if (!BuildXcvName(pszServer, u"XcvMonitor", pszMonitorNameIn, xcvName))
            return FailWith(ERROR_INVALID_NAME);
        XcvPrinter printer;
        // FALSE without setting an error of its own.
        if (!printer.Open(xcvName))
            return FALSE;
        std::u16string name;
        DWORD status = WithDialogs([&](PortDialogRunner& dialogs) {
            return AddPortDialog(dialogs, hWnd, printer.Handle(), name);
        });
        if (status == ERROR_SUCCESS && ppszPortNameOut)
            *ppszPortNameOut = CopyToGlobal(name);
        printer.Close();
        // The dialog's status becomes the last error, e.g. ERROR_CANCELLED when the user
        // cancelled.
        return status == ERROR_SUCCESS ? TRUE : FailWith(status);
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL ConfigurePortUI(LPCWSTR, HWND hWnd, LPCWSTR) {
    try {
        return SayNothingToConfigure(hWnd);
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL DeletePortUI(LPCWSTR pszServer, HWND, LPCWSTR pszPortName) {
    try {
        std::u16string xcvName;
        if (!BuildXcvName(pszServer, u"XcvPort", pszPortName, xcvName))
            return FailWith(ERROR_INVALID_NAME);
        XcvPrinter printer;
        if (!printer.Open(xcvName))
            return FALSE;
        DWORD status =
            SendXcvName(printer.Handle(), u"DeletePort", std::u16string(WideView(pszPortName)));
        printer.Close();
        return status == ERROR_SUCCESS ? TRUE : FailWith(status);
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL AddPort(LPWSTR pName, HWND hWnd, LPWSTR) {
    try {
        // Runs the add-port dialog in first-generation form and returns its result as it stands.
        return WithDialogs(
            [&](PortDialogRunner& dialogs) { return AddPortWithDialog(dialogs, pName, hWnd); });
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL ConfigurePort(LPWSTR, HWND hWnd, LPWSTR) {
    try {
        return SayNothingToConfigure(hWnd);
    } catch (...) {
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
}

void SetPortDialogRunner(PortDialogRunner* runner) {
    // Null restores the dialogs module.
    g_runner = runner;
}
