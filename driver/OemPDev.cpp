#include "driver/OemPDev.h"

#include "platform/GlobalMemory.h"

#include <unistd.h>

OemPDev::~OemPDev() {
    DiscardPage();
    AbandonDocument();
}

void OemPDev::DiscardPage() noexcept {
    if (m_hPageImage) {
        GlobalFree(m_hPageImage);
        m_hPageImage = nullptr;
    }
}

void OemPDev::AbandonDocument() noexcept {
    m_pPipeline.reset(); // waits for a page being encoded
    if (!m_pWriter)
        return;
    // The name is empty when the file was never created; then there is
    // nothing of ours to remove.
    std::string path = m_pWriter->m_strFileName;
    bool owned = !m_pWriter->m_bExternalFile;
    try {
        if (m_pWriter->m_pFile)
            m_pWriter->m_pFile->Abort();
    } catch (...) {
    }
    m_pWriter.reset(); // the writer's destructor never throws
    if (owned && !path.empty())
        DeleteFileQuietly(path);
}

void OemPDev::TakeOver(OemPDev& other) noexcept {
    if (&other == this)
        return;
    DiscardPage();
    AbandonDocument();
    m_pWriter = std::move(other.m_pWriter);
    m_pPipeline = std::move(other.m_pPipeline);
    m_hPageImage = other.m_hPageImage;
    other.m_hPageImage = nullptr;
    m_sizlPage = other.m_sizlPage;
}

OemPDev* DeviceOf(PDEVOBJ pdevobj) {
    return pdevobj ? static_cast<OemPDev*>(pdevobj->pdevOEM) : nullptr;
}

OemPDev* DeviceOf(SURFOBJ* pso) {
    return pso ? DeviceOf(static_cast<PDEVOBJ>(pso->dhpdev)) : nullptr;
}

void DeleteFileQuietly(const std::string& path) noexcept {
    ::unlink(path.c_str());
}
