// A private RFC 3161 timestamp server for one test: tsa_server.py (Python's
// http.server in front of `openssl ts -reply`) on a free port of 127.0.0.1,
// with a signing certificate made for it in `dir`. It answers as `mode` says
// (see tsa_server.py) and is stopped by its process id when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

class TsaServer {
public:
    TsaServer(const std::string& dir, const std::string& mode);
    ~TsaServer();
    TsaServer(const TsaServer&) = delete;
    TsaServer& operator=(const TsaServer&) = delete;

    // Empty when the server runs; else why it does not.
    const std::string& Why() const { return m_why; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/tsa"; }
    // The server's certificate, PEM, for `openssl ts -verify -CAfile`.
    std::string Certificate() const { return m_dir + "/tsa.pem"; }
    // The Content-Type of every request received, one per line.
    std::string Requests() const;

    // A URL on 127.0.0.1 where nothing listens.
    static std::string DownUrl();

private:
    std::string m_dir;
    std::string m_why;
    pid_t m_pid = -1;
    int m_port = 0;
};
