// Where a job went once it has left the queue: its job file was handed to
// this user's running monitor, or it waits in the job directory until a
// monitor starts. Shared by `vardeo print` and `vardeo spool`.
#pragma once

#include "hosts/cli/CliCommand.h"

#include <cstdio>
#include <string>

namespace cli {

// When a monitor of this user runs: "WHAT: delivered to the monitor" on
// stdout, or as a message of `self` on stderr when `toStdout` is false (a
// command whose standard output is for scripts). Otherwise the warning
// "vardeo: COMMAND: warning: WHAT: no monitor is running: the job waits in
// DIR and is delivered when vardmonitor starts".
void ReportJobDelivery(const CliCommand& self, const std::string& what, bool toStdout);

} // namespace cli
