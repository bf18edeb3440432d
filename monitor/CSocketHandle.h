// Owns one socket descriptor and closes it when it goes out of scope or is
// reset; -1 means none.
#pragma once

#include <unistd.h>
#include <utility>

class CSocketHandle {
public:
    CSocketHandle() = default;
    explicit CSocketHandle(int fd) : m_fd(fd) {}
    ~CSocketHandle() { Close(); }
    CSocketHandle(CSocketHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CSocketHandle& operator=(CSocketHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    void Close() {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
};
