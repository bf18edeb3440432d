// Termination signals turned into an orderly end of a job.
//
// While an object lives, SIGINT, SIGTERM and SIGHUP do not end the process at
// once: the signal is noted, a blocking call returns early (EINTR) and the
// next Check() throws, so that the job unwinds and removes what it made (a
// Ghostscript process group, temporary files, a half-written output). Once
// the object is gone, ReraiseCaught() ends the process by the signal caught,
// as the signal itself would have.
//
// A signal the process ignores stays ignored. One object at a time per
// process; the previous handlers are back when it goes.
#pragma once

#include <csignal>

class CStopSignals {
public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // Throws CException naming the signal when one was caught; without an
    // object alive, nothing happens.
    static void Check();
    // The signal caught since the object was made, or 0.
    static int Caught();
    // Ends the process by the signal caught, if any, with its default action.
    static void ReraiseCaught();

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[3];
};
