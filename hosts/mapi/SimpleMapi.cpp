// The exported Simple MAPI entry points of the mail module.
//
// There is no mail profile to log on to: the desktop's mail program is the
// user's own, so a logon only opens a session handle. Sending with
// MAPI_DIALOG copies each attachment to a private lasting place and opens
// the mail program's compose window through `xdg-email --attach FILE`,
// returning when xdg-email returns. Arguments go to xdg-email as an argument
// vector, never through a shell.
#include "platform/SimpleMapi.h"
#include "hosts/mapi/MailAttachment.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

std::mutex g_mutex;
std::set<LHANDLE>& Sessions() {
    // An object, not a leaked pointer: the module is unloaded after use.
    static std::set<LHANDLE> sessions;
    return sessions;
}
std::atomic<LHANDLE> g_nextSession{1};

bool IsSession(LHANDLE session) {
    std::lock_guard lock(g_mutex);
    return Sessions().count(session) != 0;
}

// Runs the mail program; SUCCESS_SUCCESS when it ran and exited with 0.
ULONG RunMailProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return MAPI_E_FAILURE;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return MAPI_E_FAILURE;
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

// A recipient address is passed only when it cannot be read as an option.
bool UsableAddress(const char* text) {
    return text && *text && *text != '-';
}

ULONG SendMail(LHANDLE session, MapiMessage* message, FLAGS flags) {
    if (session != 0 && !IsSession(session))
        return MAPI_E_INVALID_SESSION;
    if (!message || (message->nFileCount && !message->lpFiles) ||
        (message->nRecipCount && !message->lpRecips))
        return MAPI_E_INVALID_MESSAGE;
    if (!(flags & MAPI_DIALOG) && message->nRecipCount == 0)
        return MAPI_E_FAILURE; // nobody to send to without the compose window

    std::vector<std::string> args = {"xdg-email"};
    if (message->lpszSubject && *message->lpszSubject)
        args.insert(args.end(), {"--subject", message->lpszSubject});
    if (message->lpszNoteText && *message->lpszNoteText)
        args.insert(args.end(), {"--body", message->lpszNoteText});

    std::vector<MailAttachment> copies;
    auto discardAll = [&copies] {
        for (MailAttachment& c : copies)
            c.Discard();
    };
    for (ULONG i = 0; i < message->nFileCount; ++i) {
        const MapiFileDesc& file = message->lpFiles[i];
        if (!file.lpszPathName) {
            discardAll();
            return MAPI_E_ATTACHMENT_NOT_FOUND;
        }
        std::string path = file.lpszPathName;
        std::string shown =
            file.lpszFileName ? file.lpszFileName : path.substr(path.find_last_of('/') + 1);
        try {
            copies.push_back(MailAttachment::Make(path, shown));
        } catch (const std::system_error& e) {
            discardAll();
            return e.code().value() == ENOENT ? MAPI_E_ATTACHMENT_NOT_FOUND
                                              : MAPI_E_ATTACHMENT_WRITE_FAILURE;
        }
        args.insert(args.end(), {"--attach", copies.back().Path()});
    }
    for (ULONG i = 0; i < message->nRecipCount; ++i)
        if (UsableAddress(message->lpRecips[i].lpszAddress))
            args.push_back(message->lpRecips[i].lpszAddress);

    ULONG result = RunMailProgram(args);
    if (result != SUCCESS_SUCCESS)
        discardAll(); // the mail program never saw them
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) ULONG MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS,
                                                                  ULONG, LPLHANDLE session) {
    if (!session)
        return MAPI_E_FAILURE;
    try {
        LHANDLE handle = g_nextSession++;
        std::lock_guard lock(g_mutex);
        Sessions().insert(handle);
        *session = handle;
        return SUCCESS_SUCCESS;
    } catch (...) {
        return MAPI_E_INSUFFICIENT_MEMORY;
    }
}

extern "C" __attribute__((visibility("default"))) ULONG
MAPISendMail(LHANDLE session, ULONG_PTR, MapiMessage* message, FLAGS flags, ULONG) {
    try {
        return SendMail(session, message, flags);
    } catch (const std::bad_alloc&) {
        return MAPI_E_INSUFFICIENT_MEMORY;
    } catch (...) {
        return MAPI_E_FAILURE;
    }
}

extern "C" __attribute__((visibility("default"))) ULONG MAPILogoff(LHANDLE session, ULONG_PTR,
                                                                   FLAGS, ULONG) {
    std::lock_guard lock(g_mutex);
    return Sessions().erase(session) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}
