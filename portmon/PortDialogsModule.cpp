/*
 * Exported factory pair: creates QtPortDialogs and deletes them within this module.
 */
#include "portmon/PortDialogsModule.h"

#include "portmon/QtPortDialogs.h"

#include <new>

PortDialogRunner* CreatePortDialogs() {
    return new (std::nothrow) QtPortDialogs;
}

void DestroyPortDialogs(PortDialogRunner* dialogs) {
    delete dialogs;
}
