/*
 * Installs one shared handler for the three stop signals that only records a signal number, and
 * leaves the work to Check, which throws from ordinary code, and to ReraiseCaught, which replays
 * the signal after cleanup. The constructor saves each previous disposition before replacing it,
 * and the destructor puts them all back, so objects must not overlap.
 */
#include "hosts/render/CStopSignals.h"

#include "platform/CException.h"

#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t s_caught = 0;
bool s_active = false;

// Only the first signal is kept: a SIGTERM after a SIGINT still reports SIGINT.
extern "C" void NoteSignal(int signal) {
    if (s_caught == 0)
        s_caught = signal;
}

} // namespace

CStopSignals::CStopSignals() {
    s_caught = 0;
    s_active = true;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or poll returns
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &m_previous[i]);
        // A signal the process was started to ignore (nohup) stays ignored.
        if (m_previous[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &action, nullptr);
    }
}

CStopSignals::~CStopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    s_active = false;
}

void CStopSignals::Check() {
    if (s_active && s_caught != 0)
        throw CException(std::string("stopped by ") + ::strsignal(s_caught));
}

int CStopSignals::Caught() {
    return s_caught;
}

void CStopSignals::ReraiseCaught() {
    const int signal = s_caught;
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
