// Turns the captured pages of one document into the writer's pages, in the
// order they were captured: each page is encoded (CEncodedPage) from its
// captured rows, then written with BeginPage and AddPageImage.
//
// With a worker thread, Submit hands a page to the worker and returns, so the
// host renders the next page while this one is encoded; when the next page is
// complete before the worker is done, it is encoded on the calling thread
// meanwhile, so that two pages are encoded at once. Pages reach the writer in
// order all the same, each with exactly the bytes it gets without a worker:
// only the calling thread ever calls the writer, and the worker only reads
// its page's rows and runs the encoders, which share no state. At most two
// pages are held at a time.
//
// The blocks of pages that have been written are kept for later pages
// (TakeBlock), so that capturing a page does not fault in fresh memory for
// every page.
//
// Used from the host's thread only (one device, no locks of its own beyond
// those it shares with its worker).
#pragma once

#include "platform/WinTypes.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CEncodedPage;
class CPdfCreator;

class CPagePipeline {
public:
    explicit CPagePipeline(bool bWorker);
    // Discard.
    ~CPagePipeline();
    CPagePipeline(const CPagePipeline&) = delete;
    CPagePipeline& operator=(const CPagePipeline&) = delete;

    // Whether pages should be encoded on a worker: VARDEO_PAGE_PIPELINE=0 or
    // 1 says so; otherwise yes when the process may run on more than one
    // processor.
    static bool WorkerWanted();

    // Takes over `hPage`, a captured page image (rows top first, see
    // CPageImage::CapturedRows), and makes it the writer's next page, now or
    // at a later call. Throws what the encoders and the writer throw, also
    // for an earlier page that was encoded on the worker.
    void Submit(CPdfCreator& writer, HGLOBAL hPage);
    // Writes the page the worker is still encoding, if any; throws as Submit.
    void Finish(CPdfCreator& writer);
    // The block of a page already written, to capture another page into, or
    // null when there is none; the caller owns it.
    HGLOBAL TakeBlock();
    // Waits for the worker's page, then frees every page block and result.
    // Never throws.
    void Discard() noexcept;

private:
    static std::unique_ptr<CEncodedPage> Encode(HGLOBAL hPage);
    static void Write(CPdfCreator& writer, const CEncodedPage& page);
    void Keep(HGLOBAL hPage) noexcept;
    // Hands `hPage` to the worker (starting it when needed); encodes it here
    // when no worker can be had.
    void StartWorker(CPdfCreator& writer, HGLOBAL hPage);
    bool WorkerDone();
    // Waits for the worker's page, takes it back and writes it.
    void WriteWorkerPage(CPdfCreator& writer);
    void WorkerLoop();

    bool m_bWorker;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The page the worker has; null when it has none.
    HGLOBAL m_hWorkerPage = nullptr;
    bool m_bWorkerDone = false;
    bool m_bStop = false;
    std::unique_ptr<CEncodedPage> m_pWorkerResult;
    std::exception_ptr m_workerError;
    std::vector<HGLOBAL> m_spareBlocks;
};
