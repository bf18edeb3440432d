#include "driver/CPagePipeline.h"

#include "driver/CEncodedPage.h"
#include "driver/CPageImage.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/CInvalidArgException.h"
#include "platform/GlobalMemory.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>

namespace {

// One block for the page being captured and one for the page being encoded.
constexpr std::size_t kMaxSpareBlocks = 2;

// Frees a page block on the way out unless it was handed on.
class PageOwner {
public:
    explicit PageOwner(HGLOBAL page) : m_hPage(page) {}
    ~PageOwner() {
        if (m_hPage)
            GlobalFree(m_hPage);
    }
    PageOwner(const PageOwner&) = delete;
    PageOwner& operator=(const PageOwner&) = delete;
    HGLOBAL Release() { return std::exchange(m_hPage, nullptr); }

private:
    HGLOBAL m_hPage;
};

} // namespace

CPagePipeline::CPagePipeline(bool bWorker) : m_bWorker(bWorker) {}

CPagePipeline::~CPagePipeline() {
    Discard();
}

bool CPagePipeline::WorkerWanted() {
    if (const char* wanted = std::getenv("VARDEO_PAGE_PIPELINE"); wanted && *wanted)
        return std::strcmp(wanted, "0") != 0;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return false;
    return CPU_COUNT(&cpus) > 1;
}

std::unique_ptr<CEncodedPage> CPagePipeline::Encode(HGLOBAL hPage) {
    // The block stays locked while its rows are read.
    CPageImage image(hPage);
    if (!image.IsValid())
        throw CInvalidArgException("the captured page's headers do not match its block");
    return std::make_unique<CEncodedPage>(image.CapturedRows());
}

void CPagePipeline::Write(CPdfCreator& writer, const CEncodedPage& page) {
    writer.BeginPage();
    page.WriteTo(writer);
}

void CPagePipeline::Keep(HGLOBAL hPage) noexcept {
    try {
        if (m_spareBlocks.size() < kMaxSpareBlocks) {
            m_spareBlocks.push_back(hPage);
            return;
        }
    } catch (...) {
    }
    GlobalFree(hPage);
}

HGLOBAL CPagePipeline::TakeBlock() {
    if (m_spareBlocks.empty())
        return nullptr;
    HGLOBAL block = m_spareBlocks.back();
    m_spareBlocks.pop_back();
    return block;
}

void CPagePipeline::Submit(CPdfCreator& writer, HGLOBAL hPage) {
    PageOwner page(hPage);
    if (!m_bWorker) {
        Write(writer, *Encode(hPage));
        Keep(page.Release());
        return;
    }
    if (!m_hWorkerPage) {
        StartWorker(writer, page.Release());
        return;
    }
    if (WorkerDone()) {
        WriteWorkerPage(writer);
        StartWorker(writer, page.Release());
        return;
    }
    // The page before this one is still being encoded: encode this one here
    // meanwhile, then write both in their order.
    std::unique_ptr<CEncodedPage> encoded;
    try {
        encoded = Encode(hPage);
    } catch (...) {
        Discard(); // the worker's page is lost with the document
        throw;
    }
    WriteWorkerPage(writer);
    Write(writer, *encoded);
    Keep(page.Release());
}

void CPagePipeline::Finish(CPdfCreator& writer) {
    if (m_hWorkerPage)
        WriteWorkerPage(writer);
}

void CPagePipeline::StartWorker(CPdfCreator& writer, HGLOBAL hPage) {
    PageOwner page(hPage);
    if (!m_thread.joinable()) {
        try {
            // The worker takes no signals: they stay with the host's threads.
            sigset_t all, before;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &before);
            try {
                m_thread = std::thread(&CPagePipeline::WorkerLoop, this);
            } catch (...) {
                pthread_sigmask(SIG_SETMASK, &before, nullptr);
                throw;
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        } catch (const std::system_error&) {
            // No thread to be had: every page is encoded here from now on.
            m_bWorker = false;
            Write(writer, *Encode(hPage));
            Keep(page.Release());
            return;
        }
    }
    std::lock_guard lock(m_mutex);
    m_hWorkerPage = page.Release();
    m_bWorkerDone = false;
    m_changed.notify_all();
}

bool CPagePipeline::WorkerDone() {
    std::lock_guard lock(m_mutex);
    return m_bWorkerDone;
}

void CPagePipeline::WriteWorkerPage(CPdfCreator& writer) {
    std::unique_ptr<CEncodedPage> encoded;
    std::exception_ptr error;
    HGLOBAL block = nullptr;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_bWorkerDone; });
        encoded = std::move(m_pWorkerResult);
        error = std::exchange(m_workerError, nullptr);
        block = std::exchange(m_hWorkerPage, nullptr);
        m_bWorkerDone = false;
    }
    Keep(block);
    if (error)
        std::rethrow_exception(error);
    Write(writer, *encoded);
}

void CPagePipeline::WorkerLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStop || (m_hWorkerPage && !m_bWorkerDone); });
        if (m_bStop)
            return;
        HGLOBAL page = m_hWorkerPage;
        lock.unlock();
        std::unique_ptr<CEncodedPage> encoded;
        std::exception_ptr error;
        try {
            encoded = Encode(page);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_pWorkerResult = std::move(encoded);
        m_workerError = error;
        m_bWorkerDone = true;
        m_changed.notify_all();
    }
}

void CPagePipeline::Discard() noexcept {
    if (m_thread.joinable()) {
        {
            std::unique_lock lock(m_mutex);
            // A page being encoded is waited for: its rows must not go while
            // the worker reads them.
            m_changed.wait(lock, [this] { return !m_hWorkerPage || m_bWorkerDone; });
            m_bStop = true;
            m_changed.notify_all();
        }
        m_thread.join();
        m_bStop = false;
    }
    if (m_hWorkerPage)
        GlobalFree(std::exchange(m_hWorkerPage, nullptr));
    m_bWorkerDone = false;
    m_pWorkerResult.reset();
    m_workerError = nullptr;
    for (HGLOBAL block : m_spareBlocks)
        GlobalFree(block);
    m_spareBlocks.clear();
}
