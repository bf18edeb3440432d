#include "portmon/PortConfig.h"

#include "portmon/PortAdmin.h"
#include "portmon/PortRegistry.h"
#include "portmon/PortResources.h"

#include "jobs/CJobPlaces.h"

#include "platform/PortName.h"
#include "platform/Registry.h"
#include "platform/WideString.h"

#include <cstring>
#include <string>

namespace {
void CopyText(char (&out)[kPortConfigText], const char* text) {
    // Through a wide round trip, so a cut never splits a character.
    std::u16string wide = Utf8ToWide(text);
    WideToUtf8Buf(wide.c_str(), out, sizeof out);
}
} // namespace

BOOL LoadPortConfig(LPCWSTR portName, PortConfig* config, HANDLE hMonitor) {
    std::memset(config, 0, sizeof *config);
    config->cbSize = kPortConfigSize;
    config->dwVersion = kPortConfigVersion;
    CopyText(config->szDescription, kMonitorName);
    WideToUtf8Buf(portName ? portName : u"", config->szPortName, sizeof config->szPortName);

    std::string keyName = std::string("Ports\\") + config->szPortName;
    HANDLE key = nullptr;
    if (!PortName::IsValid(config->szPortName) ||
        OpenKey(hMonitor, keyName.c_str(), KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    char description[kPortConfigText] = {};
    if (QueryDescription(hMonitor, key, description, sizeof description) == ERROR_SUCCESS)
        CopyText(config->szDescription, description);
    // Job files go to this user's private job directory. One that does not
    // fit stays empty: the job path then refuses to make a job file rather
    // than write it somewhere else.
    const std::string directory = CJobPlaces::ForCurrentUser().JobDir() + "/";
    if (directory.size() < sizeof config->szDirectory)
        std::memcpy(config->szDirectory, directory.c_str(), directory.size() + 1);
    CloseKey(hMonitor, key);
    return TRUE;
}
