// `vardeo paths`: where this user's Vardeo keeps its state.
#include "hosts/cli/CliCommand.h"
#include "jobs/CJobPlaces.h"
#include "platform/Environment.h"
#include "platform/SystemInfo.h"

#include <cstdio>

namespace {
// Prints one aligned line per location. The registry, spooler, certificate store and kept
// documents come from vardeo-wide settings, while the job directory and monitor socket belong to
// the current user.
int RunPaths(const CliCommand&, const CliArgs&) {
    char temp[MAX_PATH];
    // GetTempPathA writes the temporary directory into a MAX_PATH buffer, which is printed last.
    GetTempPathA(sizeof temp, temp);
    const CJobPlaces places = CJobPlaces::ForCurrentUser();
    // The flag selects the registry root: true gives the user's, false the machine's, as the two
    // labels show.
    std::printf("registry (user)     %s\n", vardeo::RegistryRoot(true).c_str());
    std::printf("registry (machine)  %s\n", vardeo::RegistryRoot(false).c_str());
    std::printf("spooler state       %s\n", vardeo::SpoolerStateDir().c_str());
    std::printf("spooler queue       %s\n", vardeo::SpoolerQueueDir().c_str());
    std::printf("certificate store   %s\n", vardeo::CertificateStoreDir().c_str());
    std::printf("kept documents      %s\n", CJobPlaces::KeptDocumentsDir().c_str());
    std::printf("job directory       %s\n", places.JobDir().c_str());
    std::printf("monitor socket      %s\n", places.MonitorSocket().c_str());
    std::printf("temporary files     %s\n", temp);
    return cli::kOk;
}
// The details name the environment variables that move these locations, so a user can see why a
// path is not the default.
CliCommand s_paths({
    .name = "paths",
    .summary = "show where Vardeo keeps its state",
    .details = "VARDEO_HOME moves the registry, the spooler's state, the certificate store and "
               "the kept documents below one directory; TMPDIR moves temporary and job files.",
    .run = RunPaths,
});
} // namespace
