/*
 * Starts a throwaway RFC 3161 timestamp server for a test. The constructor makes a self-signed
 * certificate whose extended key usage is critical timeStamping, along with a serial file and an
 * openssl ts configuration in `dir`. It then forks python3 on the script named by
 * VARDEO_TSA_SERVER with `dir` and `mode`, and polls for the port the script writes into
 * `dir/port`. A failure at any stage leaves Why() non-empty. The destructor terminates and reaps
 * the child, and DownUrl offers an address where nothing answers.
 */
#include "tests/pdfsign/TsaServer.h"

#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef VARDEO_TSA_SERVER
#error "VARDEO_TSA_SERVER names tsa_server.py"
#endif

TsaServer::TsaServer(const std::string& dir, const std::string& mode) : m_dir(dir) {
    const std::string q = ShellQuote(dir);
    Outcome made =
        RunShell("mkdir -p " + q + " && cd " + q +
                 " && openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem"
                 " -subj '/CN=Test TSA' -days 2 -addext 'extendedKeyUsage=critical,timeStamping'"
                 " -addext 'keyUsage=critical,digitalSignature' && echo 01 > serial");
    // Returning here leaves m_pid at -1, so the destructor signals nothing.
    if (made.status != 0) {
        m_why = "cannot make the server's certificate: " + made.output;
        return;
    }
    // The serial path is absolute under `dir`, and the server accepts sha256, sha384 and sha512
    // message imprints.
    WriteFileBytes(dir + "/tsa.cnf", "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " + dir +
                                         "/serial\ncrypto_device = builtin\n"
                                         "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                         "digests = sha256, sha384, sha512\naccuracy = secs:1\n"
                                         "ordering = no\ntsa_name = no\n"
                                         "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n");
    m_pid = ::fork();
    // In the child, _exit(127) runs only when exec fails, and it skips the parent's destructors
    // and atexit handlers.
    if (m_pid == 0) {
        ::execlp("python3", "python3", VARDEO_TSA_SERVER, dir.c_str(), mode.c_str(), nullptr);
        ::_exit(127);
    }
    // Polls every 25 ms for up to 200 tries, about five seconds, stopping once a port is read or
    // the child has exited. A read that yields 0 keeps it polling.
    for (int i = 0; i < 200 && m_port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (::access((dir + "/port").c_str(), R_OK) == 0)
            m_port = std::atoi(ReadFileBytes(dir + "/port").c_str());
        int status = 0;
        // A child that has already been reaped must not be signalled later, so m_pid is cleared.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
    }
    if (m_port == 0)
        m_why = "the timestamp server did not start";
}

TsaServer::~TsaServer() {
    // SIGTERM, then a blocking wait, so no zombie is left behind.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string TsaServer::Requests() const {
    // The file does not exist before the first request, so its absence means an empty string.
    return ::access((m_dir + "/queries").c_str(), R_OK) == 0 ? ReadFileBytes(m_dir + "/queries")
                                                             : std::string();
}

std::string TsaServer::DownUrl() {
    // A port that was free a moment ago: bound, then let go without listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is 0, so bind lets the kernel choose a free port, and getsockname reads back which
    // one it chose.
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/tsa";
}
