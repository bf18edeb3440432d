// A loadable module that reports its DllMain calls through the environment.
#include "platform/WinTypes.h"

#include <cstdlib>
#include <string>

// Appends "attach;" for reason 1 and "detach;" for any other reason, and refuses only an attach
// while VARDEO_TEST_DLLMAIN_REFUSE is set.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    const char* log = std::getenv("VARDEO_TEST_DLLMAIN");
    std::string text = log ? log : "";
    text += reason == 1 ? "attach;" : "detach;";
    ::setenv("VARDEO_TEST_DLLMAIN", text.c_str(), 1);
    const char* refuse = std::getenv("VARDEO_TEST_DLLMAIN_REFUSE");
    return (refuse && reason == 1) ? FALSE : TRUE;
}

extern "C" __attribute__((visibility("default"))) int TestModuleAnswer() {
    return 42;
}
