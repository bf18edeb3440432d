// The plug-in's state for one device: the host's own document and page entry
// points that the hooks call on, the document being written and the page being
// captured.
//
// States: idle (no writer, no page), document open (writer), page pending
// (writer and page image). The object owns the writer, the page pipeline that
// encodes its pages and the page image; destroying it releases them and
// removes the writer's temporary file, so a device disabled in the middle of a
// document leaves nothing behind. Touched only by the calls the host makes for
// this device.
#pragma once

#include "driver/CPagePipeline.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/PrinterDriver.h"

#include <memory>

struct OemPDev {
    OemPDev() = default;
    ~OemPDev();
    OemPDev(const OemPDev&) = delete;
    OemPDev& operator=(const OemPDev&) = delete;

    // Frees a pending page image unsent.
    void DiscardPage() noexcept;
    // Drops the document without writing anything more: pages being encoded
    // are waited for and dropped, the writer is deleted (closing its file)
    // and its temporary file removed. Never throws.
    void AbandonDocument() noexcept;
    // Takes over the document and page of `other`, which is left idle; what
    // this device held before is released first.
    void TakeOver(OemPDev& other) noexcept;

    // The host's entries for DDI indexes 35, 34 and 33.
    PFN_DrvStartDoc m_pfnDrvStartDoc = nullptr;
    PFN_DrvEndDoc m_pfnDrvEndDoc = nullptr;
    PFN_DrvStartPage m_pfnDrvStartPage = nullptr;
    // The document being built; null between documents.
    std::unique_ptr<CPdfCreator> m_pWriter;
    // Encodes the document's pages and hands them to the writer in order;
    // present while there is a writer.
    std::unique_ptr<CPagePipeline> m_pPipeline;
    // The page being captured (top row first until it is flushed); null when
    // no band has arrived since the last flush.
    HGLOBAL m_hPageImage = nullptr;
    // The size of the page's surface in pixels, as the host gave it at the
    // start of the page; 0 x 0 when it gave none. The first band sizes the
    // page image from it.
    SIZEL m_sizlPage{};
};

// The device state behind a surface or a device object; null when the host
// handed none.
OemPDev* DeviceOf(SURFOBJ* pso);
OemPDev* DeviceOf(PDEVOBJ pdevobj);
// Removes a file, ignoring every failure.
void DeleteFileQuietly(const std::string& path) noexcept;
