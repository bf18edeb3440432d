// `vardeo paths`: where this user's Vardeo keeps its state.
#include "hosts/cli/CliCommand.h"
#include "platform/Environment.h"
#include "platform/SystemInfo.h"

#include <cstdio>

namespace {
int RunPaths(const CliCommand&, const CliArgs&) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::printf("registry (user)     %s\n", vardeo::RegistryRoot(true).c_str());
    std::printf("registry (machine)  %s\n", vardeo::RegistryRoot(false).c_str());
    std::printf("spooler state       %s\n", vardeo::SpoolerStateDir().c_str());
    std::printf("certificate store   %s\n", vardeo::CertificateStoreDir().c_str());
    std::printf("kept documents      %s\n", vardeo::KeptDocumentsDir().c_str());
    std::printf("temporary files     %s\n", temp);
    std::printf("notification port   127.0.0.1:%u\n", vardeo::NotificationPort());
    return cli::kOk;
}
CliCommand s_paths({
    .name = "paths",
    .summary = "show where Vardeo keeps its state",
    .details = "VARDEO_HOME moves the registry, the spooler's state, the certificate store and "
               "the kept documents below one directory; TMPDIR moves temporary and job files.",
    .run = RunPaths,
});
} // namespace
