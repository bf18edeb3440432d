#include "hosts/cli/JobDelivery.h"

#include "jobs/CMonitorEndpoint.h"

#include <cstdio>

void cli::ReportJobDelivery(const std::string& command, const std::string& subject,
                            std::FILE* out) {
    CMonitorEndpoint monitor(CJobPlaces::ForCurrentUser());
    if (monitor.IsServed()) {
        std::fprintf(out, "%sdelivered to the monitor\n", subject.c_str());
        std::fflush(out);
        return;
    }
    std::fprintf(stderr,
                 "vardeo: %s: no monitor is running: the job waits in %s and is delivered when "
                 "vardmonitor starts\n",
                 command.c_str(), monitor.Places().JobDir().c_str());
}
