// A job notification listener for tests: a real TCP socket on 127.0.0.1 on a
// free port, which it also puts into VARDEO_PORT. Each connection is read to
// its end (the client shuts its sending side down) and answered with the
// configured reply; requests are kept in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    std::uint16_t Port() const { return m_port; }
    // Raw bytes of every request so far.
    std::vector<std::string> Requests();
    // Waits until `count` requests have arrived; false after `seconds`.
    bool WaitFor(std::size_t count, int seconds = 60);

    // A port on 127.0.0.1 that nobody listens on (bound once, then released).
    static std::uint16_t UnusedPort();

private:
    void Serve();

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::string m_reply;
    std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    bool m_stop = false;
    std::thread m_thread;
};
