// The loopback port a monitor under test listens on: a free one, set as
// VARDEO_PORT while the object lives and unset afterwards.
#pragma once

#include <cstdint>

class ListenPort {
public:
    ListenPort();
    ~ListenPort();
    ListenPort(const ListenPort&) = delete;
    ListenPort& operator=(const ListenPort&) = delete;

    std::uint16_t Number() const { return m_number; }

private:
    std::uint16_t m_number;
};
