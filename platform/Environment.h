// Where Vardeo keeps its state, and the job notification port.
//
// VARDEO_HOME=<dir> moves every root below <dir>, so tests and demos never
// touch a real setup:
//   <dir>/registry/HKEY_CURRENT_USER, <dir>/registry/HKEY_LOCAL_MACHINE,
//   <dir>/spooler, <dir>/certstore, <dir>/kept, <dir>/cache.
// Without it the user's roots follow the XDG base directories and the
// machine's roots live under /var/lib/vardeo. VARDEO_PORT moves the job
// notification port (default 6000). Directories are returned without a
// trailing slash and are not created here.
#pragma once

#include <cstdint>
#include <string>

namespace vardeo {

constexpr std::uint16_t kDefaultNotificationPort = 6000;

// The user's home directory: $HOME, else the password database's entry.
std::string UserHomeDir();

// The value of VARDEO_HOME, or empty.
std::string HomeOverride();

std::string UserConfigDir();   // $XDG_CONFIG_HOME/vardeo
std::string UserDataDir();     // $XDG_DATA_HOME/vardeo
std::string UserCacheDir();    // $XDG_CACHE_HOME/vardeo
std::string MachineStateDir(); // /var/lib/vardeo

std::string RegistryRoot(bool currentUser);
std::string SpoolerStateDir();
std::string CertificateStoreDir();
std::string KeptDocumentsDir();

// VARDEO_PORT when it holds a port number from 1 to 65535, else 6000.
std::uint16_t NotificationPort();

// Creates `dir` and its missing parents with `mode`; true when it exists as a directory.
bool MakeDirectories(const std::string& dir, unsigned mode = 0700);

} // namespace vardeo
