// Where Vardeo keeps its state.
//
// VARDEO_HOME=<dir> moves every root below <dir>, so tests and demos never
// touch a real setup:
//   <dir>/registry/HKEY_CURRENT_USER, <dir>/registry/HKEY_LOCAL_MACHINE,
//   <dir>/spooler, <dir>/certstore, <dir>/cache, and <dir> itself as the
//   user's private state directory.
// Without it the user's roots follow the XDG base directories, the user's
// private state lives in <home>/.local/state/vardeo, and the machine's roots
// live under /var/lib/vardeo (VARDEO_MACHINE_DIR=<absolute dir> moves them,
// for testing a system-wide setup). Directories are returned without a
// trailing slash and are not created here.
#pragma once

#include <string>

namespace vardeo {

// The value of VARDEO_HOME, or empty.
std::string HomeOverride();

// $HOME when it is an absolute path, else the home directory of the
// effective user's passwd entry.
std::string UserHome();
// The private state directory below a home directory: <home>/.local/state/vardeo.
std::string StateDirBelow(const std::string& home);

std::string UserConfigDir();   // $XDG_CONFIG_HOME/vardeo
std::string UserDataDir();     // $XDG_DATA_HOME/vardeo
std::string UserCacheDir();    // $XDG_CACHE_HOME/vardeo
std::string UserStateDir();    // StateDirBelow(UserHome()), or VARDEO_HOME itself
std::string MachineStateDir(); // /var/lib/vardeo

std::string RegistryRoot(bool currentUser);
// The spooler's shared state (printers); /var/lib/vardeo/spooler.
std::string SpoolerStateDir();
// The spooler's queue of this user's jobs: UserStateDir()/spooler, or the
// spooler's state directory itself with VARDEO_HOME.
std::string SpoolerQueueDir();
std::string CertificateStoreDir();

// Creates `dir` and its missing parents with exactly `mode` (whatever the
// umask); true when it exists as a directory. Existing ones are not changed.
bool MakeDirectories(const std::string& dir, unsigned mode = 0700);

} // namespace vardeo
