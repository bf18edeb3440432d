// One page of a document being written: its size and the objects it draws.
// CPdfCreator creates and owns these records; BeginObject fills the contents
// list while the page is open, and AddPageImage fills the image list
// and the size. The writer turns each record into a resources object and a
// page object at the end of the document.
#pragma once

#include <cstdint>
#include <vector>

struct PdfPage {
    // Page size in whole points.
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    // Object numbers of the page's content streams, in the order written.
    std::vector<std::uint32_t> m_contents;
    // For each image drawn on the page, the number of its content stream; the
    // image object itself is that number + 1. Only the first one is listed in
    // the page's resources.
    std::vector<std::uint32_t> m_images;
};
