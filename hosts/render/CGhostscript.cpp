#include "hosts/render/CGhostscript.h"

#include "platform/CException.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::vector<std::string> CGhostscript::Arguments(const std::string& program,
                                                 const std::string& input, bool colour, LONG dpi) {
    std::string path = input;
    if (path.empty() || path[0] != '/')
        path = "./" + path;
    return {program,
            "-q",
            "-dSAFER",
            "-dBATCH",
            "-dNOPAUSE",
            "-dNOPROMPT",
            colour ? "-sDEVICE=ppmraw" : "-sDEVICE=pbmraw",
            "-r" + std::to_string(dpi),
            "-sOutputFile=-",
            "-sstdout=%stderr",
            path};
}

CGhostscript::~CGhostscript() {
    Stop();
}

void CGhostscript::Start(const std::string& input, bool colour, LONG dpi) {
    if (dpi < kMinDpi || dpi > kMaxDpi)
        throw CException("resolution " + std::to_string(dpi) + " dpi is outside " +
                         std::to_string(kMinDpi) + ".." + std::to_string(kMaxDpi));
    Stop();
    const char* program = std::getenv("VARDEO_GS");
    std::vector<std::string> args =
        Arguments(program && *program ? program : kDefaultProgram, input, colour, dpi);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0)
        throw CException(std::string("cannot make a pipe for Ghostscript: ") +
                         std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw CException(std::string("cannot run ") + argv[0] + ": " + std::strerror(rc));
    }
    m_pid = pid;
    m_fd = fds[0];
}

void CGhostscript::Finish() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid < 0)
        return;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    if (WIFEXITED(status))
        throw CException("Ghostscript ended with status " + std::to_string(WEXITSTATUS(status)));
    throw CException("Ghostscript was ended by signal " + std::to_string(WTERMSIG(status)));
}

void CGhostscript::Stop() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}
