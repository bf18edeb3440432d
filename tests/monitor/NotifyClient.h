// A job notification client for tests: a real connection to this user's
// monitor socket (the current VARDEO_HOME), bounded in time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

struct NotifyResult {
    bool connected = false;
    std::string reply;     // every byte the server sent before it closed
    bool reset = false;    // the server reset the connection
    bool timedOut = false; // the server neither answered nor closed in time
    std::chrono::steady_clock::time_point connectedAt;
    std::chrono::steady_clock::time_point firstByteAt; // or closedAt when no byte came
    std::chrono::steady_clock::time_point closedAt;
};

// Connects (retrying while the server is not yet listening, up to `connectFor`),
// sends `request` unless it is empty, shuts down the sending direction and reads
// until the server closes. `holdSilent` keeps the connection open without
// sending until the server closes it.
NotifyResult Notify(const std::string& request,
                    std::chrono::milliseconds connectFor = std::chrono::seconds(5),
                    bool holdSilent = false);
