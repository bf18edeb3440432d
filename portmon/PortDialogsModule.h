// The Qt windows of the user interface live in their own module,
// libvardportdialogs.so, so that loading the port monitor (the spooler does,
// for every job) never loads Qt. The user-interface entries load the module
// the first time they show a window and keep it for the process's life:
// Qt is not made to be unloaded.
#pragma once

#include "portmon/PortDialogRunner.h"

#define VARDPORTDIALOGS_EXPORT extern "C" __attribute__((visibility("default")))

constexpr const char* kPortDialogsModule = "libvardportdialogs.so";

// A new QtPortDialogs (null without memory); DestroyPortDialogs deletes it.
VARDPORTDIALOGS_EXPORT PortDialogRunner* CreatePortDialogs();
VARDPORTDIALOGS_EXPORT void DestroyPortDialogs(PortDialogRunner* dialogs);

using CreatePortDialogsProc = PortDialogRunner* (*)();
using DestroyPortDialogsProc = void (*)(PortDialogRunner*);
