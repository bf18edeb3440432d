// Turns the pages of one document into the writer's pages, in the order they
// were captured. Each page is encoded as its rows come (CPageEncoder): band by
// band when the host announced the page's size, all at once for a page image
// captured whole; then it is written with BeginPage and AddPageImage.
//
// With a worker thread, a page begun while the worker is free goes to the
// worker (from the second page on): its rows are copied to it and encoded
// there while the host renders on. A page begun while the worker is still
// busy is encoded on the calling thread as its rows come, so that two pages
// are encoded at once. Pages reach
// the writer in order all the same, each with exactly the bytes it gets
// without a worker: only the calling thread ever calls the writer, and the
// worker only reads its page's rows and runs the encoders, which share no
// state.
//
// The blocks of page images that have been encoded are kept for later pages
// (TakeBlock), so that capturing a page does not fault in fresh memory for
// every page.
//
// Used from the host's thread only; it shares nothing with its worker but
// what the worker's lock guards.
#pragma once

#include "driver/CPageEncoder.h"
#include "platform/WinTypes.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CPdfCreator;

class CPagePipeline {
public:
    using Format = CPageEncoder::Format;

    explicit CPagePipeline(bool bWorker);
    // Discard.
    ~CPagePipeline();
    CPagePipeline(const CPagePipeline&) = delete;
    CPagePipeline& operator=(const CPagePipeline&) = delete;

    // Whether pages should be encoded on a worker: VARDEO_PAGE_PIPELINE=0 or
    // 1 says so; otherwise yes when the process may run on more than one
    // processor.
    static bool WorkerWanted();

    // Starts the next page, of `format`, whose rows follow with AddRows (or
    // AddPageImage) and which EndPage ends; a page before it may be written
    // to `writer` meanwhile. Throws the encoders' and the writer's
    // exceptions, also those of an earlier page.
    void BeginPage(CPdfCreator& writer, const Format& format);
    // Whether a page is begun and not ended, and its format.
    bool PageOpen() const { return m_where != Where::None; }
    const Format& PageFormat() const { return m_format; }
    LONG RowsLeft() const { return m_format.height - m_nRowsAdded; }
    // The page's next `rows` rows: the first at `top`, each next `stride`
    // bytes on; bilevel rows read 0 for black with `invert` (as a host sends
    // them), 1 otherwise. Null `top`: white rows. The rows are read or copied
    // before the call returns. Throws CInvalidArgException for more rows than
    // are left, and the encoders' exceptions.
    void AddRows(const BYTE* top, std::ptrdiff_t stride, LONG rows, bool invert);
    // All rows of the page at once: `hPage`, a captured page image of the
    // page's format (rows top first, see CPageImage::CapturedRows), which the
    // pipeline takes over.
    void AddPageImage(HGLOBAL hPage);
    // Ends the page begun; rows not sent are white. The page is written now,
    // or, when its rows went to the worker, at a later call. Throws as
    // BeginPage.
    void EndPage(CPdfCreator& writer);
    // Writes the page the worker still has, if any; throws as BeginPage.
    void Finish(CPdfCreator& writer);
    // The block of a page image already encoded, to capture another page
    // into, or null when there is none; the caller owns it.
    HGLOBAL TakeBlock();
    // Stops the worker (once it is done with the rows it is encoding) and
    // frees every page, row and result. Never throws.
    void Discard() noexcept;

private:
    enum class Where { None, Here, Worker };

    // Rows on their way to the worker: a copy of some, or a page image's.
    struct Chunk {
        std::vector<BYTE> copy;
        HGLOBAL hPage = nullptr; // locked while the chunk lives
        const BYTE* top = nullptr;
        std::ptrdiff_t stride = 0;
        LONG rows = 0;
        bool invert = false;
        bool white = false;
    };

    static void Write(CPdfCreator& writer, const CEncodedPage& page);
    void Keep(HGLOBAL hPage) noexcept;
    void StartWorker();
    // Hands a chunk to the worker; frees the page of a chunk that cannot be handed.
    void Send(Chunk chunk);
    // Waits for the worker's page, takes it back and writes it.
    void WriteWorkerPage(CPdfCreator& writer);
    void WorkerLoop();
    // The worker's page from its format and chunks; throws what encoding throws.
    std::unique_ptr<CEncodedPage> EncodeWorkerPage(std::unique_lock<std::mutex>& lock);
    void Release(Chunk& chunk) noexcept;

    bool m_bWorker;
    Where m_where = Where::None;
    std::size_t m_nPagesBegun = 0;
    Format m_format;
    LONG m_nRowsAdded = 0;
    // The page encoded on this thread.
    std::unique_ptr<CPageEncoder> m_pHere;
    std::vector<HGLOBAL> m_spareBlocks;

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex: the worker's page, from its format to its result.
    bool m_bStop = false;
    bool m_bWorkerHasPage = false;
    bool m_bWorkerRowsEnded = false;
    bool m_bWorkerDone = false;
    Format m_workerFormat;
    std::deque<Chunk> m_chunks;
    std::unique_ptr<CEncodedPage> m_pWorkerResult;
    std::exception_ptr m_workerError;
    std::vector<HGLOBAL> m_returnedBlocks;
    // Row copies the worker is done with, to copy later rows into rather
    // than fault in fresh memory for every band.
    std::vector<std::vector<BYTE>> m_spareCopies;
    std::size_t m_nSpareCopyBytes = 0;
};
