#include "pdfwriter/CPdfCreator.h"

#include "platform/CInvalidArgException.h"
#include "platform/CMemoryException.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// "%PDF-1.4" and a comment of four bytes above 127, so that transfer programs
// treat the file as binary.
constexpr std::string_view kHeader = "%PDF-1.4\r\n%\xE2\xE3\xE1\xD3\r\n";
constexpr std::size_t kMaxTimeText = 127;
// Table offsets are printed as signed 32-bit numbers.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

[[gnu::format(printf, 1, 2)]] std::string Format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    }
    va_end(again);
    return text;
}

// A number of points with six decimals (612.000000). Unlike printf's %f it
// never takes a decimal comma from the process's locale.
std::string Points(double value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (error != std::errc())
        return "0.000000"; // only for values far beyond any page record
    return std::string(text, end);
}

// Points per inch, the unit of page sizes.
constexpr double kPointsPerInch = 72.0;
// A page side must fit the page record's signed 32-bit whole points.
constexpr double kMaxPagePoints = std::numeric_limits<std::int32_t>::max();

// Length of the run of numbers N, N+1, N+2, ... that starts at `first`.
std::size_t RunLength(const std::vector<std::int32_t>& numbers, std::size_t first) {
    std::size_t k = first + 1;
    while (k < numbers.size() &&
           static_cast<std::int64_t>(numbers[k]) ==
               static_cast<std::int64_t>(numbers[first]) + static_cast<std::int64_t>(k - first))
        ++k;
    return k - first;
}

} // namespace

CPdfCreator::CPdfCreator() = default;

CPdfCreator::~CPdfCreator() {
    Reset();
}

void CPdfCreator::SetClock(Clock clock) {
    m_clock = std::move(clock);
}

std::int64_t CPdfCreator::Now() const {
    return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

CFile& CPdfCreator::File() const {
    if (!m_pFile) {
        CFileException e(CFileException::invalidFile, 0, m_strFileName);
        e.m_strAction = "no output file";
        throw e;
    }
    return *m_pFile;
}

void CPdfCreator::Write(std::string_view text) {
    File().Write(text.data(), static_cast<UINT>(text.size()));
}

void CPdfCreator::WriteLineEnd() {
    Write(kLineEnd);
}

std::uint32_t CPdfCreator::CurrentOffset() const {
    CFile& file = File();
    ULONGLONG position = file.GetPosition();
    // Beyond this the table would list a wrong offset and readers would find
    // garbage where an object should be; refuse rather than write that.
    if (position > kMaxOffset)
        throw CFileException::FromErrno(EFBIG, file.GetFilePath(),
                                        "offset too large for the cross-reference table");
    return static_cast<std::uint32_t>(position);
}

void CPdfCreator::BeginDocument(const std::string& path, bool bCreateExclusive) try {
    m_time = Now();
    Reset();
    // A new document has no earlier section to point back to and no catalog
    // or Info dictionary yet, whatever this writer wrote before.
    m_nRootObject = 0;
    m_nInfoObject = 0;
    m_nPrevXref = 0;
    m_strTrailerEntries.clear();
    m_bXrefStream = false;
    m_nBaseObject = 0;
    // Owned from the moment it exists, so that Reset deletes it even when the
    // open below fails; the name is set only once the file is ours, so that a
    // caller cleaning up after a failure never deletes somebody else's file.
    m_bExternalFile = false;
    m_strFileName.clear();
    m_pOwnedFile = std::make_unique<CFile>();
    m_pFile = m_pOwnedFile.get();
    UINT flags = CFile::modeWrite | CFile::typeBinary |
                 (bCreateExclusive ? CFile::modeCreateExclusive : CFile::modeCreate);
    CFileException error;
    if (!m_pFile->Open(path.c_str(), flags, &error))
        throw error;
    m_strFileName = path;
    Write(kHeader);
} catch (const std::bad_alloc&) {
    throw CMemoryException();
}

void CPdfCreator::BeginUpdate(CFile* pFile, int nBaseObject) try {
    if (nBaseObject < 0)
        throw CInvalidArgException(Format("base object number %d is negative", nBaseObject));
    m_time = Now();
    Reset();
    m_nRootObject = 0;
    m_nInfoObject = 0;
    m_nPrevXref = 0;
    m_strTrailerEntries.clear();
    m_bXrefStream = false;
    m_nBaseObject = nBaseObject;
    m_pFile = pFile;
    m_strFileName = pFile ? pFile->GetFileName() : std::string();
    m_bExternalFile = true;
} catch (const std::bad_alloc&) {
    throw CMemoryException();
}

void CPdfCreator::BeginPage() try {
    m_bPageOpen = false;
    m_pages.push_back(std::make_unique<PdfPage>());
    m_bPageOpen = true;
} catch (const std::bad_alloc&) {
    throw CMemoryException();
}

int CPdfCreator::BeginObject(int nObject, bool bOnPage, int nGeneration) try {
    if (nObject != kAutomaticNumber && nObject < 1)
        throw CInvalidArgException(Format("object number %d is out of range", nObject));
    if (nGeneration < 0 || nGeneration > kMaxGeneration ||
        (nGeneration != 0 && nObject == kAutomaticNumber))
        throw CInvalidArgException(Format("generation %d is out of range", nGeneration));
    std::uint32_t offset = CurrentOffset();
    std::int64_t number = nObject;
    if (nObject == kAutomaticNumber) {
        number = static_cast<std::int64_t>(m_nBaseObject) +
                 static_cast<std::int64_t>(m_offsets.size()) + 1;
        if (number > std::numeric_limits<std::int32_t>::max())
            throw CInvalidArgException("no object number left");
    }
    m_offsets.push_back(offset);
    m_objectNumbers.push_back(static_cast<std::int32_t>(number));
    m_generations.push_back(static_cast<std::uint16_t>(nGeneration));
    if (m_bPageOpen && bOnPage && !m_pages.empty())
        m_pages.back()->m_contents.push_back(static_cast<std::uint32_t>(number));
    Write(Format("%d %d obj", static_cast<int>(number), nGeneration));
    WriteLineEnd();
    return static_cast<int>(number);
} catch (const std::bad_alloc&) {
    throw CMemoryException();
}

void CPdfCreator::AddPageImage(const PdfImage& image) try {
    const bool bilevel = image.m_filter == PdfImage::Filter::CcittG4;
    if (image.m_nXDpi <= 0 || image.m_nYDpi <= 0)
        throw CInvalidArgException(Format("a picture at %ld x %ld dpi has no size",
                                          static_cast<long>(image.m_nXDpi),
                                          static_cast<long>(image.m_nYDpi)));
    if (!image.m_pData || image.m_nLength == 0)
        throw CInvalidArgException("a picture without bytes");
    const double pageWidth = static_cast<double>(image.m_nWidth) * kPointsPerInch / image.m_nXDpi;
    const double pageHeight = static_cast<double>(image.m_nHeight) * kPointsPerInch / image.m_nYDpi;
    if (pageWidth > kMaxPagePoints || pageHeight > kMaxPagePoints)
        throw CInvalidArgException(Format(
            "a page of %lu x %lu pixels at %ld x %ld dpi is too large",
            static_cast<unsigned long>(image.m_nWidth), static_cast<unsigned long>(image.m_nHeight),
            static_cast<long>(image.m_nXDpi), static_cast<long>(image.m_nYDpi)));

    const int nContents = WritePageContents(pageWidth, pageHeight);
    BeginObject(kAutomaticNumber, false);
    std::string body = Format(
        "/Type /XObject /Subtype /Image /Name /Img%u /Width %lu /Height %lu "
        "/BitsPerComponent %u /Filter /%s /Length %lu",
        static_cast<unsigned>(nContents), static_cast<unsigned long>(image.m_nWidth),
        static_cast<unsigned long>(image.m_nHeight), bilevel ? 1u : 8u,
        bilevel ? "CCITTFaxDecode" : "DCTDecode", static_cast<unsigned long>(image.m_nLength));
    if (bilevel)
        body +=
            " /ColorSpace /DeviceGray" + Format(" /DecodeParms << /K -1 /Columns %lu /Rows %lu >> ",
                                                static_cast<unsigned long>(image.m_nWidth),
                                                static_cast<unsigned long>(image.m_nHeight));
    else
        body += " /ColorSpace /DeviceRGB";
    WriteDictionary(body);
    WriteStream(image.m_pData, image.m_nLength);
    EndObject();
} catch (const std::bad_alloc&) {
    throw CMemoryException();
}

int CPdfCreator::WritePageContents(double width, double height) {
    const int n = BeginObject();
    // No line end after the final Q.
    const std::string text = "q\r\n" + Points(width) + " 0 0 " + Points(height) + " 0 0 cm\r\n" +
                             Format("/Img%u Do", static_cast<unsigned>(n)) + "\r\nQ";
    WriteDictionary(Format("/Length %zu", text.size()));
    WriteStream(text.data(), static_cast<std::uint32_t>(text.size()));
    EndObject();
    if (m_bPageOpen && !m_pages.empty()) {
        PdfPage& page = *m_pages.back();
        page.m_images.push_back(static_cast<std::uint32_t>(n));
        page.m_nWidth = static_cast<std::int32_t>(width);
        page.m_nHeight = static_cast<std::int32_t>(height);
    }
    return n;
}

void CPdfCreator::EndObject() {
    Write("endobj");
    WriteLineEnd();
}

void CPdfCreator::WriteDictionary(std::string_view body) {
    Write("<<");
    Write(body);
    Write(">>");
    WriteLineEnd();
}

void CPdfCreator::WriteStream(const void* data, std::uint32_t length) {
    Write("stream");
    WriteLineEnd();
    if (length > 0)
        File().Write(data, length);
    WriteLineEnd();
    Write("endstream");
    WriteLineEnd();
}

void CPdfCreator::EndDocument() try {
    if (!m_pFile)
        return;
    m_bPageOpen = false;
    if (!m_bExternalFile) {
        WriteCatalog();
        WriteInfo();
    }
    if (m_bXrefStream) {
        WriteXrefStream();
    } else {
        WriteXref();
        WriteTrailer();
    }
    Write("%%EOF");
} catch (const std::bad_alloc&) {
    throw CMemoryException();
}

void CPdfCreator::Reset() {
    m_bPageOpen = false;
    m_pages.clear();
    m_offsets.clear();
    m_objectNumbers.clear();
    m_generations.clear();
    if (!m_bExternalFile && m_pFile) {
        m_pOwnedFile.reset();
        m_pFile = nullptr;
    }
}

void CPdfCreator::WriteCatalog() {
    m_nRootObject = BeginObject();
    // Every object below takes the next automatic number, so the page tree
    // and the page objects can be named before they are written.
    unsigned long tree = static_cast<unsigned long>(m_nRootObject) + 1;
    WriteDictionary(Format("/Type /Catalog /Pages %lu 0 R ", tree));
    EndObject();

    int nPageTree = BeginObject();
    std::string body = "/Type /Pages /Kids [";
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        body += Format("%lu 0 R ", tree + 2 * i + 2);
    body += "] ";
    body += Format("/Count %lu ", static_cast<unsigned long>(m_pages.size()));
    WriteDictionary(body);
    EndObject();

    for (std::size_t i = 0; i < m_pages.size(); ++i)
        WritePageObjects(*m_pages[i], i, nPageTree);
}

void CPdfCreator::WritePageObjects(const PdfPage& page, std::size_t index, int nPageTree) {
    int nResources = BeginObject();
    if (page.m_images.empty())
        throw CInvalidArgException(Format("page %zu has no image", index + 1));
    unsigned image = page.m_images.front();
    WriteDictionary(Format("/XObject <</Img%u %u 0 R>>", image, image + 1));
    EndObject();

    BeginObject();
    std::string body =
        Format("/Type /Page /Parent %u 0 R /MediaBox [0 0 ", static_cast<unsigned>(nPageTree)) +
        Points(page.m_nWidth) + " " + Points(page.m_nHeight) + "] /Contents [";
    for (std::uint32_t contents : page.m_contents)
        body += Format(" %u 0 R", contents);
    body += "]";
    body += Format(" /Resources %u 0 R", static_cast<unsigned>(nResources));
    WriteDictionary(body);
    EndObject();
}

void CPdfCreator::WriteInfo() {
    m_nInfoObject = static_cast<std::uint32_t>(BeginObject());
    std::string date = FormatTime("%Y%m%d%H%M%S", m_time);
    WriteDictionary(Format("/CreationDate(D:%sZ) /ModDate(D:%sZ) /Creator(Scrivo) /Producer()",
                           date.c_str(), date.c_str()));
    EndObject();
}

void CPdfCreator::WriteXref() {
    m_nXrefOffset = static_cast<std::int32_t>(CurrentOffset());
    Write("xref");
    WriteLineEnd();
    if (m_objectNumbers.empty())
        throw CInvalidArgException("no object for the cross-reference table");

    // The first subsection starts one below the first object and lists that
    // number as free. That number is 0 or, in an update, the base (the size
    // of the document being updated): never an object in use. When the first
    // object is an existing one written again, the number below it may be in
    // use, so the free entry then stands alone as object 0.
    std::int64_t first = m_objectNumbers.front();
    std::size_t run = RunLength(m_objectNumbers, 0);
    bool freeBelowFirst = first - 1 == 0 || first - 1 == m_nBaseObject;
    if (freeBelowFirst)
        Write(Format("%lld %lld", static_cast<long long>(first - 1),
                     static_cast<long long>(run) + 1));
    else
        Write("0 1");
    WriteLineEnd();
    Write("0000000000 65535 f");
    WriteLineEnd();

    std::int64_t expected = freeBelowFirst ? first : -1;
    for (std::size_t k = 0; k < m_objectNumbers.size(); ++k) {
        std::int64_t number = m_objectNumbers[k];
        if (number != expected) {
            Write(
                Format("%lld %zu", static_cast<long long>(number), RunLength(m_objectNumbers, k)));
            WriteLineEnd();
            expected = number;
        }
        Write(Format("%010d %05u n", static_cast<int>(m_offsets[k]),
                     static_cast<unsigned>(m_generations[k])));
        WriteLineEnd();
        ++expected;
    }
}

std::string CPdfCreator::TrailerBody() {
    std::uint32_t largest = 0;
    for (std::int32_t number : m_objectNumbers)
        largest = std::max(largest, static_cast<std::uint32_t>(number));
    // An update that only writes existing objects again must not shrink the
    // document: the base is the size of the document being updated.
    long long size =
        std::max(static_cast<long long>(largest) + 1, static_cast<long long>(m_nBaseObject));
    std::string body = Format("/Size %lld ", size);
    if (m_nRootObject != 0)
        body += Format("/Root %d %u R ", m_nRootObject, GenerationOf(m_nRootObject));
    if (m_nInfoObject != 0)
        body += Format("/Info %u 0 R ", m_nInfoObject);
    if (m_nPrevXref != 0) {
        body += Format("/Prev %u ", m_nPrevXref);
    } else {
        std::string id = DocumentId();
        body += Format("/ID [<%s> <%s>]", id.c_str(), id.c_str());
    }
    body += m_strTrailerEntries;
    return body;
}

void CPdfCreator::WriteTrailer() {
    Write("trailer");
    WriteLineEnd();
    WriteDictionary(TrailerBody());
    Write("startxref");
    WriteLineEnd();
    Write(Format("%d", m_nXrefOffset));
    WriteLineEnd();
}

void CPdfCreator::WriteXrefStream() {
    if (m_objectNumbers.empty())
        throw CInvalidArgException("no object for the cross-reference stream");
    // The stream takes the number after every other, so that the update
    // leaves no gap, and lists itself.
    std::int64_t largest = m_nBaseObject;
    for (std::int32_t number : m_objectNumbers)
        largest = std::max<std::int64_t>(largest, number);
    if (largest >= std::numeric_limits<std::int32_t>::max())
        throw CInvalidArgException("no object number left");
    m_nXrefOffset = static_cast<std::int32_t>(CurrentOffset());
    BeginObject(static_cast<int>(largest + 1), false);

    // Entries sorted by number, as /Index must be; an object written twice
    // is listed once, where it was written last.
    std::vector<std::size_t> order(m_objectNumbers.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return m_objectNumbers[a] < m_objectNumbers[b];
    });
    std::string index;
    std::string data;
    std::int64_t runStart = -1, runLength = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t k = order[i];
        if (i + 1 < order.size() && m_objectNumbers[order[i + 1]] == m_objectNumbers[k])
            continue;
        const std::int64_t number = m_objectNumbers[k];
        if (number != runStart + runLength) {
            if (runLength)
                index += Format("%lld %lld ", static_cast<long long>(runStart),
                                static_cast<long long>(runLength));
            runStart = number;
            runLength = 0;
        }
        ++runLength;
        // Type 1, four bytes of offset, two of generation, high byte first.
        const std::uint32_t offset = m_offsets[k];
        const unsigned generation = m_generations[k];
        const char entry[7] = {1,
                               static_cast<char>(offset >> 24),
                               static_cast<char>(offset >> 16),
                               static_cast<char>(offset >> 8),
                               static_cast<char>(offset),
                               static_cast<char>(generation >> 8),
                               static_cast<char>(generation)};
        data.append(entry, sizeof entry);
    }
    index +=
        Format("%lld %lld", static_cast<long long>(runStart), static_cast<long long>(runLength));

    std::string body = "/Type /XRef " + TrailerBody();
    if (body.back() != ' ')
        body += ' ';
    WriteDictionary(body + "/W [1 4 2] /Index [" + index + "] /Length " +
                    std::to_string(data.size()));
    WriteStream(data.data(), static_cast<std::uint32_t>(data.size()));
    EndObject();
    Write("startxref");
    WriteLineEnd();
    Write(Format("%d", m_nXrefOffset));
    WriteLineEnd();
}

unsigned CPdfCreator::GenerationOf(std::int32_t nObject) const {
    for (std::size_t k = m_objectNumbers.size(); k-- > 0;) {
        if (m_objectNumbers[k] == nObject)
            return m_generations[k];
    }
    return 0;
}

// The clock read now, independent of the document time, as "TSN-SC" and at
// least eight digits, each character as two upper-case hexadecimal digits.
std::string CPdfCreator::DocumentId() {
    auto seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Now()));
    std::string text = Format("TSN-SC%08lu", static_cast<unsigned long>(seconds));
    std::string hex;
    for (unsigned char c : text)
        hex += Format("%02X", c);
    return hex;
}

std::string CPdfCreator::FormatTime(const char* pattern, std::int64_t time) {
    if (!pattern)
        return {};
    auto seconds = static_cast<std::time_t>(time);
    if (static_cast<std::int64_t>(seconds) != time)
        return {};
    std::tm fields{};
    if (!::gmtime_r(&seconds, &fields))
        return {};
    char text[kMaxTimeText + 1];
    std::size_t length = std::strftime(text, sizeof text, pattern, &fields);
    return std::string(text, length);
}
