// A job notification listener for tests: a real local socket where the port
// monitor looks for this user's monitor (the current VARDEO_HOME), holding the
// monitor's lock as a monitor does. Each connection is read to its end (the
// client shuts its sending side down) and answered with the configured reply;
// requests are kept in arrival order.
#pragma once

#include "platform/UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestListener {
public:
    // `delay`: how long each reply waits after the request was read.
    explicit TestListener(std::string reply = std::string("OK\0", 3),
                          std::chrono::milliseconds delay = {});
    ~TestListener();
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;

    // Raw bytes of every request so far.
    std::vector<std::string> Requests();
    // Waits until `count` requests have arrived; false after `seconds`.
    bool WaitFor(std::size_t count, int seconds = 60);

private:
    void Serve();

    UniqueFd m_socket;
    UniqueFd m_lock;
    std::string m_reply;
    std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    bool m_stop = false;
    std::thread m_thread;
};
