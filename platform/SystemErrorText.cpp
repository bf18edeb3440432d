/*
 * Turns a system error code into a phrase for people followed by the code itself. Words maps the
 * codes it knows (last-error values, spooler, registry, cryptographic and COM results) to fixed
 * phrases, with several codes sharing one phrase. SystemErrorText looks the code up there, puts a
 * generic phrase in place of a null answer, and adds the number in parentheses, so 1801 becomes
 * "no such monitor or port (error 1801)".
 */
#include "platform/SystemErrorText.h"

#include "platform/ModuleLoader.h"
#include "platform/Registry.h"
#include "platform/SpoolerTypes.h"
#include "platform/crypto/CryptoApi.h"

#include <cstdio>

namespace {

// Returns a static phrase, or null for a code it has no words for; the caller supplies the
// fallback text.
const char* Words(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS:
        return "done";
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_PATH_NOT_FOUND:
        return "the directory is missing";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_HANDLE:
        return "the handle is not valid";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "not enough memory";
    case ERROR_WRITE_FAULT:
        return "cannot write";
    case ERROR_READ_FAULT:
        return "cannot read";
    case ERROR_HANDLE_EOF:
        return "the data ended early";
    case ERROR_NOT_SUPPORTED:
        return "not supported";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "exists already";
    case ERROR_INVALID_PARAMETER:
        return "refused as invalid";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_MORE_DATA:
        return "the answer did not fit its buffer";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return "invalid or over-long name";
    case ERROR_INVALID_LEVEL:
        return "the information level is not supported";
    case ERROR_MOD_NOT_FOUND:
        return "a module cannot be loaded";
    case ERROR_PROC_NOT_FOUND:
        return "a module lacks an entry point";
    case ERROR_DLL_INIT_FAILED:
        return "a module failed to start";
    case ERROR_NO_MORE_ITEMS:
        return "no more entries";
    case ERROR_KEY_DELETED:
        return "the registry key was deleted";
    case ERROR_CANCELLED:
        return "cancelled";
    case ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION:
        // The dialog code relies on these two environment variables to find a display, so the
        // message names them as the remedy.
        return "no display to show the dialog on (set DISPLAY or QT_QPA_PLATFORM)";
    case ERROR_INVALID_PRINTER_NAME:
        return "no such monitor or port";
    case ERROR_PRINTER_ALREADY_EXISTS:
        return "the port is already in use";
    // The cast makes the case label an unsigned DWORD so it matches a code passed in as a DWORD.
    case static_cast<DWORD>(REGDB_E_KEYMISSING):
        return "the port's settings are missing (was the port deleted?)";
    case NTE_BAD_KEYSET:
    case NTE_KEYSET_NOT_DEF:
        return "the key cannot be used";
    case NTE_NO_MEMORY:
        return "not enough memory for the cryptographic operation";
    case NTE_FAIL:
        return "the cryptographic operation failed";
    case CRYPT_E_NOT_FOUND:
        return "not found in the certificate store";
    case CRYPT_E_NO_KEY_PROPERTY:
        return "the certificate has no private key";
    case static_cast<DWORD>(E_FAIL):
        return "failed";
    case static_cast<DWORD>(E_INVALIDARG):
        return "invalid argument";
    case static_cast<DWORD>(E_OUTOFMEMORY):
        return "not enough memory";
    default:
        return nullptr;
    }
}

} // namespace

std::string SystemErrorText(DWORD code) {
    // The longest results, "error 0x" with eight hex digits or "error " with ten decimal digits,
    // need 17 bytes with the NUL, so 24 leaves room.
    char number[24];
    // Codes with the top bit set are status values, read in hex.
    std::snprintf(number, sizeof number, code >= 0x80000000u ? "error 0x%08X" : "error %u", code);
    // Null means the code is unknown here; the generic phrase still carries the number, for
    // example "a failure without a description here (error 0x80070057)".
    const char* words = Words(code);
    return std::string(words ? words : "a failure without a description here") + " (" + number +
           ")";
}
