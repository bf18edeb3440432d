/*
 * Tells the user where a job went: when no monitor of this user is served it warns that the job
 * waits in the job directory, otherwise it reports delivery on stdout or stderr.
 */
#include "hosts/cli/JobDelivery.h"

#include "jobs/CMonitorEndpoint.h"

void cli::ReportJobDelivery(const CliCommand& self, const std::string& what, bool toStdout) {
    CMonitorEndpoint monitor(CJobPlaces::ForCurrentUser());
    if (!monitor.IsServed()) {
        self.Warn(what, "no monitor is running: the job waits in " + monitor.Places().JobDir() +
                            " and is delivered when vardmonitor starts");
        return;
    }
    if (toStdout) {
        std::printf("%s: delivered to the monitor\n", what.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "vardeo: %s: %s: delivered to the monitor\n", self.Name().c_str(),
                     what.c_str());
    }
}
