// Where a job went once it has left the queue: its job file was handed to
// this user's running monitor, or it waits in the job directory until a
// monitor starts. Shared by `vardeo print` and `vardeo spool`.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

// Prints "<subject>delivered to the monitor" on `out` when a monitor of this
// user runs; otherwise the warning "vardeo: <command>: no monitor is running:
// the job waits in DIR and is delivered when vardmonitor starts" on stderr.
void ReportJobDelivery(const std::string& command, const std::string& subject, std::FILE* out);

} // namespace cli
