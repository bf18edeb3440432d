// The device URI of a Vardeo queue: "vardeo:/PORT", the port monitor's port
// that receives the queue's jobs, percent-encoded where a URI needs it
// ("vardeo:/Vardeo1:"). The query "?remote=yes" lets the queue take jobs
// that came from other hosts; without it only jobs submitted on this
// machine are stored.
#pragma once

#include <optional>
#include <string>

class CDeviceUri {
public:
    static constexpr char kScheme[] = "vardeo";

    // The URI's parts; nothing when `uri` is not a Vardeo device URI naming
    // a valid port name.
    static std::optional<CDeviceUri> Parse(const std::string& uri);
    // The URI of `port`.
    static std::string Make(const std::string& port);

    const std::string& Port() const { return m_strPort; }
    bool AcceptsRemoteJobs() const { return m_bRemote; }

private:
    CDeviceUri(std::string port, bool remote) : m_strPort(std::move(port)), m_bRemote(remote) {}

    std::string m_strPort;
    bool m_bRemote;
};
