/*
 * Encodes each page of a document either on the calling thread or on one worker thread, and writes
 * the finished pages to the writer in the order they were begun. BeginPage decides where a page
 * goes. AddRows and AddPageImage feed it, and rows for the worker travel as chunks queued under
 * m_mutex. EndPage, Finish and the next BeginPage collect the worker's result through
 * WriteWorkerPage. WorkerLoop waits on m_changed for a page, drains its chunks in EncodeWorkerPage
 * and posts a page or an error. Spent row copies and page blocks are kept for reuse within caps,
 * and Discard joins the worker and frees everything.
 */
#include "driver/CPagePipeline.h"

#include "driver/CPageImage.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/CInvalidArgException.h"
#include "platform/GlobalMemory.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <utility>

namespace {

// One block for the page being captured and one for the page being encoded.
constexpr std::size_t kMaxSpareBlocks = 2;
// Row copies kept for later bands: about a colour A4 page at 300 dpi, as much
// as the worker may have queued.
constexpr std::size_t kMaxSpareCopyBytes = std::size_t(32) << 20;

} // namespace

CPagePipeline::CPagePipeline(bool bWorker) : m_bWorker(bWorker) {}

CPagePipeline::~CPagePipeline() {
    // Joining the worker here comes before the mutex, queue and flags it uses are destroyed.
    Discard();
}

bool CPagePipeline::WorkerWanted() {
    // A non-empty value decides the matter: "0" means no worker, and any other text means a
    // worker. An unset or empty variable falls through to the processor count.
    if (const char* wanted = std::getenv("VARDEO_PAGE_PIPELINE"); wanted && *wanted)
        return std::strcmp(wanted, "0") != 0;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // If the affinity mask cannot be read, pages are encoded here. A mask of 4 processors gives
    // true.
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return false;
    return CPU_COUNT(&cpus) > 1;
}

void CPagePipeline::Write(CPdfCreator& writer, const CEncodedPage& page) {
    writer.BeginPage();
    page.WriteTo(writer);
}

void CPagePipeline::Keep(HGLOBAL hPage) noexcept {
    try {
        // At most two spare blocks are kept. A third block, or one whose push fails, is freed at
        // once.
        if (m_spareBlocks.size() < kMaxSpareBlocks) {
            m_spareBlocks.push_back(hPage);
            return;
        }
    } catch (...) {
    }
    GlobalFree(hPage);
}

HGLOBAL CPagePipeline::TakeBlock() {
    // Returned blocks come only from a worker. The lock is needed because the worker's Release
    // fills m_returnedBlocks under the mutex.
    if (m_thread.joinable()) {
        std::lock_guard lock(m_mutex);
        for (HGLOBAL block : m_returnedBlocks)
            Keep(block);
        m_returnedBlocks.clear();
    }
    if (m_spareBlocks.empty())
        return nullptr;
    HGLOBAL block = m_spareBlocks.back();
    m_spareBlocks.pop_back();
    return block;
}

void CPagePipeline::BeginPage(CPdfCreator& writer, const Format& format) {
    if (PageOpen())
        throw CInvalidArgException("a page begun before the last one ended");
    // The first page is encoded here: a document of one page gains nothing
    // from a worker, and copying its rows to one would cost.
    if (m_bWorker && m_nPagesBegun++ > 0) {
        bool workerBusy;
        {
            std::lock_guard lock(m_mutex);
            workerBusy = m_bWorkerHasPage && !m_bWorkerDone;
        }
        if (!workerBusy) {
            // A finished worker page must reach the writer before this page takes over the worker,
            // so that order is kept.
            if (m_bWorkerHasPage)
                WriteWorkerPage(writer);
            StartWorker();
        }
        // StartWorker clears m_bWorker when no thread can be made, so this page then falls through
        // to be encoded here.
        if (!workerBusy && m_bWorker) {
            std::lock_guard lock(m_mutex);
            m_workerFormat = format;
            m_bWorkerHasPage = true;
            m_bWorkerRowsEnded = false;
            m_bWorkerDone = false;
            m_format = format;
            m_nRowsAdded = 0;
            m_where = Where::Worker;
            // This wakes WorkerLoop, whose predicate now sees a page that is not done.
            m_changed.notify_all();
            return;
        }
    }
    // The worker is busy with the page before: this one is encoded here.
    m_pHere = std::make_unique<CPageEncoder>(format);
    m_format = format;
    m_nRowsAdded = 0;
    m_where = Where::Here;
}

void CPagePipeline::StartWorker() {
    if (m_thread.joinable())
        return;
    try {
        // The worker takes no signals: they stay with the host's threads.
        sigset_t all, before;
        sigfillset(&all);
        // The thread inherits the mask in force when it is created, so all signals are blocked
        // just for that moment. The caller's mask is restored on both paths.
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            m_thread = std::thread(&CPagePipeline::WorkerLoop, this);
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    } catch (const std::system_error&) {
        m_bWorker = false; // no thread to be had: every page is encoded here
    }
}

void CPagePipeline::AddRows(const BYTE* top, std::ptrdiff_t stride, LONG rows, bool invert) {
    // Negative counts and counts beyond RowsLeft are refused before anything is encoded or queued.
    if (!PageOpen() || rows < 0 || rows > RowsLeft())
        throw CInvalidArgException(std::to_string(rows) + " rows more for a page of " +
                                   std::to_string(m_format.height) + " rows with " +
                                   std::to_string(RowsLeft()) + " left");
    if (m_where == Where::Here) {
        if (top)
            m_pHere->WriteRows(top, stride, rows, invert);
        else
            m_pHere->WriteWhiteRows(rows);
        m_nRowsAdded += rows;
        return;
    }
    Chunk chunk;
    chunk.rows = rows;
    chunk.invert = invert;
    chunk.white = !top;
    if (top) {
        // Only what the encoder reads of each row, back to back.
        const std::size_t rowBytes = CPageEncoder::RowBytes(m_format.width, m_format.bitCount);
        {
            std::lock_guard lock(m_mutex);
            // A spare copy is reused, and its capacity leaves the running total until Release adds
            // it back.
            if (!m_spareCopies.empty()) {
                chunk.copy = std::move(m_spareCopies.back());
                m_spareCopies.pop_back();
                m_nSpareCopyBytes -= chunk.copy.capacity();
            }
        }
        // Rows are packed at rowBytes each. For example, 100-byte rows and 32 rows give 3200
        // bytes. The host's stride may be negative, because each source row is found by signed
        // offset.
        chunk.copy.resize(rowBytes * static_cast<std::size_t>(rows));
        for (LONG r = 0; r < rows; ++r)
            std::memcpy(chunk.copy.data() + static_cast<std::size_t>(r) * rowBytes,
                        top + static_cast<std::ptrdiff_t>(r) * stride, rowBytes);
        // Moving the vector into the queue keeps its buffer, so top stays valid inside the queued
        // chunk.
        chunk.top = chunk.copy.data();
        chunk.stride = static_cast<std::ptrdiff_t>(rowBytes);
    }
    Send(std::move(chunk));
    m_nRowsAdded += rows;
}

void CPagePipeline::AddPageImage(HGLOBAL hPage) {
    Chunk chunk;
    chunk.hPage = hPage;
    CPageImage::Rows rows;
    {
        CPageImage image(hPage);
        // The block must match the open page: the same width and bit count, and no more rows than
        // are left. A mismatched block is freed before the throw.
        if (!image.IsValid() || image.Width() != m_format.width || image.Height() > RowsLeft() ||
            image.BitCount() != m_format.bitCount) {
            GlobalFree(hPage);
            throw CInvalidArgException("the captured page's headers do not match its block");
        }
        rows = image.CapturedRows();
    }
    if (m_where == Where::Here) {
        try {
            CPageImage image(hPage); // locked while it is read
            const CPageImage::Rows locked = image.CapturedRows();
            m_pHere->WriteRows(locked.top, locked.stride, locked.height, false);
        } catch (...) {
            // A failed encode still returns the block for reuse before rethrowing.
            Keep(hPage);
            throw;
        }
        m_nRowsAdded += rows.height;
        Keep(hPage);
        return;
    }
    // The worker reads the rows where they are; it locks the block for that.
    chunk.rows = rows.height;
    chunk.stride = rows.stride;
    Send(std::move(chunk));
    m_nRowsAdded += rows.height;
}

void CPagePipeline::Send(Chunk chunk) {
    std::lock_guard lock(m_mutex);
    try {
        m_chunks.push_back(std::move(chunk));
    } catch (...) {
        // The caller already holds m_mutex, which Release needs for the spare lists.
        Release(chunk);
        throw;
    }
    m_changed.notify_all();
}

void CPagePipeline::Release(Chunk& chunk) noexcept {
    if (chunk.copy.capacity() > 0 &&
        m_nSpareCopyBytes + chunk.copy.capacity() <= kMaxSpareCopyBytes) {
        try {
            m_nSpareCopyBytes += chunk.copy.capacity();
            m_spareCopies.push_back(std::move(chunk.copy));
        } catch (...) {
            m_nSpareCopyBytes -= chunk.copy.capacity();
        }
    }
    chunk.copy = {};
    if (!chunk.hPage)
        return;
    try {
        // Returned blocks wait here until TakeBlock moves them to the spares.
        m_returnedBlocks.push_back(chunk.hPage);
    } catch (...) {
        GlobalFree(chunk.hPage);
    }
    chunk.hPage = nullptr;
}

void CPagePipeline::EndPage(CPdfCreator& writer) {
    if (!PageOpen())
        return;
    if (m_where == Where::Worker) {
        std::lock_guard lock(m_mutex);
        // The worker pads the remaining rows white and finishes the page. The page is written at a
        // later BeginPage, EndPage or Finish.
        m_bWorkerRowsEnded = true;
        m_where = Where::None;
        m_changed.notify_all();
        return;
    }
    m_where = Where::None;
    std::unique_ptr<CPageEncoder> here = std::move(m_pHere);
    here->WriteWhiteRows(here->RowsLeft());
    std::unique_ptr<CEncodedPage> page = here->Finish();
    here.reset();
    // The worker's page came before this one.
    if (m_bWorkerHasPage)
        WriteWorkerPage(writer);
    Write(writer, *page);
}

void CPagePipeline::Finish(CPdfCreator& writer) {
    if (m_bWorkerHasPage)
        WriteWorkerPage(writer);
}

void CPagePipeline::WriteWorkerPage(CPdfCreator& writer) {
    std::unique_ptr<CEncodedPage> encoded;
    std::exception_ptr error;
    {
        std::unique_lock lock(m_mutex);
        // The worker's error, if any, is rethrown on this thread. Clearing both flags frees the
        // worker for the next page.
        m_changed.wait(lock, [this] { return m_bWorkerDone; });
        encoded = std::move(m_pWorkerResult);
        error = std::exchange(m_workerError, nullptr);
        m_bWorkerHasPage = false;
        m_bWorkerDone = false;
    }
    if (error)
        std::rethrow_exception(error);
    Write(writer, *encoded);
}

// The caller holds the lock on entry and on every return or throw. The lock is dropped only while
// encoding.
std::unique_ptr<CEncodedPage> CPagePipeline::EncodeWorkerPage(std::unique_lock<std::mutex>& lock) {
    // The format is copied before unlocking, because BeginPage may overwrite m_workerFormat
    // afterwards.
    const Format format = m_workerFormat;
    lock.unlock();
    std::unique_ptr<CPageEncoder> encoder;
    std::exception_ptr error;
    try {
        encoder = std::make_unique<CPageEncoder>(format);
    } catch (...) {
        // The failure is held back, so the loop below still drains and releases the page's chunks.
        error = std::current_exception();
    }
    lock.lock();
    // Every chunk of the page is taken, also after a failure, so that its
    // rows and blocks are given back.
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStop || !m_chunks.empty() || m_bWorkerRowsEnded; });
        if (m_bStop)
            return nullptr;
        // With the predicate true, no stop and no chunk, the rows have ended and every queued
        // chunk has been taken.
        if (m_chunks.empty())
            break;
        Chunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        // Unlocking lets the host queue more chunks while this one is encoded.
        lock.unlock();
        if (!error) {
            try {
                if (chunk.white) {
                    encoder->WriteWhiteRows(chunk.rows);
                } else if (chunk.hPage) {
                    CPageImage image(chunk.hPage); // locked while it is read
                    encoder->WriteRows(image.CapturedRows().top, chunk.stride, chunk.rows, false);
                } else {
                    encoder->WriteRows(chunk.top, chunk.stride, chunk.rows, chunk.invert);
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        Release(chunk);
    }
    lock.unlock();
    std::unique_ptr<CEncodedPage> page;
    if (!error) {
        try {
            encoder->WriteWhiteRows(encoder->RowsLeft());
            page = encoder->Finish();
        } catch (...) {
            error = std::current_exception();
        }
    }
    encoder.reset();
    // The lock is taken again before rethrowing or returning, as the caller's unique_lock expects.
    lock.lock();
    if (error)
        std::rethrow_exception(error);
    return page;
}

void CPagePipeline::WorkerLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStop || (m_bWorkerHasPage && !m_bWorkerDone); });
        if (m_bStop)
            return;
        std::unique_ptr<CEncodedPage> page;
        std::exception_ptr error;
        try {
            page = EncodeWorkerPage(lock);
        } catch (...) {
            error = std::current_exception();
        }
        // A stop that arrives during encoding drops the result.
        if (m_bStop)
            return;
        m_pWorkerResult = std::move(page);
        m_workerError = error;
        // Setting the done flag wakes WriteWorkerPage, and it keeps this loop from taking the same
        // page again.
        m_bWorkerDone = true;
        m_changed.notify_all();
    }
}

void CPagePipeline::Discard() noexcept {
    // The worker is stopped and joined first, so nothing else touches the state that is reset
    // below.
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    // Clearing the stop flag lets a later page start a new worker.
    m_bStop = false;
    m_bWorkerHasPage = m_bWorkerRowsEnded = m_bWorkerDone = false;
    m_pWorkerResult.reset();
    m_workerError = nullptr;
    // Blocks in queued chunks are freed here, and their copies go with the clear.
    for (Chunk& chunk : m_chunks)
        if (chunk.hPage)
            GlobalFree(chunk.hPage);
    m_chunks.clear();
    m_pHere.reset();
    m_where = Where::None;
    for (HGLOBAL block : m_returnedBlocks)
        GlobalFree(block);
    m_returnedBlocks.clear();
    for (HGLOBAL block : m_spareBlocks)
        GlobalFree(block);
    m_spareBlocks.clear();
    m_spareCopies.clear();
    m_nSpareCopyBytes = 0;
}
