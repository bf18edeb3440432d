/*
 * Turns fuzzer bytes into small PDF images and drives the lexer, the value grammar or the whole
 * reader over them. Each image goes into a memory file that is reused across inputs and opened
 * through its /proc/self/fd path, as a real file would be. Wrap puts the bytes where parsing
 * starts, between a nine-byte header and a tail whose startxref names that offset. The stream
 * entries split the bytes at the first NUL into dictionary entries and data, build a file around
 * one stream object, and pass it to ExerciseReader.
 */
#include "fuzz/PdfFuzzEntries.h"

#include "pdfsign/CPdfReader.h"
#include "platform/CInvalidArgException.h"
#include "platform/GlobalMemory.h"
#include "tests/pdfsign/PdfStreamFixture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Objects read per input at most, so one input stays fast.
constexpr std::size_t kMaxObjectsPerInput = 64;

// A file in memory that the reader opens by path like any file.
class MemoryFile {
public:
    // MFD_CLOEXEC closes the descriptor across exec, and the /proc/self/fd path lets the lexer and
    // reader open the memory file by name; a failure throws.
    explicit MemoryFile(const char* name) : m_fd(memfd_create(name, MFD_CLOEXEC)) {
        if (m_fd < 0)
            throw std::runtime_error("memfd_create failed");
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() { close(m_fd); }

    // Truncating to zero first drops the tail of a longer earlier input, so the file holds exactly
    // `bytes`; a short write throws. The path returned lives as long as this object.
    const char* Fill(const std::string& bytes) {
        if (ftruncate(m_fd, 0) != 0 ||
            pwrite(m_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot fill the memory file");
        return m_path.c_str();
    }

private:
    int m_fd;
    std::string m_path;
};

// A function-local static, made on the first input and refilled for each later one, so an input
// costs a truncate and a write rather than a new descriptor.
MemoryFile& InputFile() {
    static MemoryFile file("vardeo-fuzz-input");
    return file;
}

// A second file, so that CheckEcho can write a value out without touching the bytes of InputFile
// that the value entry goes on parsing afterwards.
MemoryFile& EchoFile() {
    static MemoryFile file("vardeo-fuzz-echo");
    return file;
}

// The bytes placed where the lexer of a valid file starts (offset 9).
std::string Wrap(const std::string& body) {
    // "%PDF-1.4\n" is nine bytes, so the body begins at the offset startxref names: body "1 0 R"
    // gives "%PDF-1.4\n1 0 R\nstartxref\n9\n%%EOF\n".
    return "%PDF-1.4\n" + body + "\nstartxref\n9\n%%EOF\n";
}

void FreeBlock(HGLOBAL block) {
    if (block)
        GlobalFree(block);
}

// Reads back what WriteValue wrote for a string or name; aborts when the
// bytes differ.
void CheckEcho(const PdfValue& value) {
    const std::string* text = value.String() ? value.String() : value.Name();
    if (!text)
        return;
    std::string written;
    CPdfReader::AppendValue(written, value);
    CPdfGrammar grammar;
    // A fresh grammar on the echo file, so the read-back starts clean at offset 9, not where the
    // fuzzed parse stands.
    if (!grammar.GetLex().Open(EchoFile().Fill(Wrap(written + " ")), FALSE))
        std::abort();
    PdfValue back;
    if (!grammar.ParseValue(back) || back.Kind() != value.Kind())
        std::abort();
    const std::string* backText = back.String() ? back.String() : back.Name();
    // A name ends at white space and delimiters, so its text never holds any;
    // the empty name reads back as the empty name.
    if (!backText || *backText != *text)
        std::abort();
}

} // namespace

int FuzzLexTokens(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    {
        CPdfLex lex;
        if (!lex.Open(InputFile().Fill(Wrap(body)), FALSE))
            std::abort(); // the wrapper always has a valid header and tail
        // Every step consumes at least one byte; the bound only guards that.
        for (std::size_t step = 0; step < size + 64; ++step) {
            // Tokens that open a mode are read in it: a slash as a name, a parenthesis or angle
            // bracket as a string, stream as its data; an integer looks two tokens ahead and
            // restores the saved state, so the loop goes on at the integer.
            switch (lex.GetToken()) {
            case CPdfLex::tokEof:
                // Pushing step past the bound ends the loop; continue skips the NextToken below at
                // end of file.
                step = size + 64;
                continue;
            case CPdfLex::tokSlash:
                lex.NextToken(TRUE);
                break;
            case CPdfLex::tokOpenParen:
                lex.ReadLiteralString();
                break;
            case CPdfLex::tokLess:
                lex.ReadHexString();
                break;
            case CPdfLex::tokStream:
                FreeBlock(lex.ReadStreamData());
                break;
            case CPdfLex::tokInteger:
                lex.SaveState();
                lex.NextToken();
                lex.NextToken();
                lex.RestoreState();
                break;
            default:
                break;
            }
            lex.NextToken();
        }
        lex.ReadTokenBackward();
    }
    {
        CPdfLex lex;
        // The raw bytes as a whole file: Open may refuse them at its header or tail checks, which
        // is no fault, so nothing aborts here; at most 16 tokens follow.
        if (lex.Open(InputFile().Fill(body), FALSE)) {
            for (int i = 0; i < 16 && lex.GetToken() != CPdfLex::tokEof; ++i)
                lex.NextToken();
        }
    }
    return 0;
}

int FuzzParseValue(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    CPdfGrammar grammar;
    CPdfLex& lex = grammar.GetLex();
    if (!lex.Open(InputFile().Fill(Wrap(body)), FALSE))
        std::abort();
    // A failed ParseValue skips one token so the loop always moves on; size + 64 steps end it
    // regardless.
    for (std::size_t step = 0; step < size + 64 && lex.GetToken() != CPdfLex::tokEof; ++step) {
        PdfValue value;
        if (!grammar.ParseValue(value)) {
            lex.NextToken();
            continue;
        }
        std::string text;
        CPdfReader::AppendValue(text, value);
        CheckEcho(value);
        if (const PdfArrayPayload* array = value.Array()) {
            for (const PdfValue& element : *array)
                CheckEcho(element);
        }
        if (const PdfDictionaryPayload* dictionary = value.Dictionary()) {
            for (const PdfDictEntry& entry : *dictionary)
                CheckEcho(entry.value);
        }
    }
    {
        // The same bytes again from offset 9, read as one indirect object and then as a
        // cross-reference section; the results are dropped.
        lex.SeekTo(9);
        PdfObject object;
        grammar.ParseIndirectObject(object);
    }
    {
        lex.SeekTo(9);
        PdfSection section;
        grammar.ParseXref(section);
    }
    return 0;
}

namespace {

// Opens `body` as a whole file and reads what the signer would.
void ExerciseReader(const std::string& body) {
    CPdfReader reader;
    // The result is kept but not required: trailer, sections and objects are walked even when Open
    // fails; only the page and catalog walk waits for success.
    BOOL opened = reader.Open(InputFile().Fill(body), FALSE);
    std::string text;
    CPdfReader::AppendValue(text, reader.Trailer());
    // Objects in the order the sections list them, newest first.
    std::size_t read = 0;
    for (const PdfSection& section : reader.Sections()) {
        for (const auto& [number, entry] : section.entries) {
            if (read++ == kMaxObjectsPerInput)
                break;
            PdfObject* object = reader.GetObject(PdfRef{number, 0});
            if (object) {
                CPdfReader::AppendValue(text, object->value);
                reader.ResolveDictionary(object->value);
                reader.ResolveArray(object->value);
            }
        }
    }
    if (opened) {
        for (const PdfRef* page : reader.m_pages) {
            try {
                reader.GetObject(*page);
            } catch (const CInvalidArgException&) {
                // A kid outside the document: GetObject's documented refusal.
            }
        }
        const PdfValue* root = FindKey(reader.Trailer(), "Root");
        const PdfDictionaryPayload* catalog = root ? reader.ResolveDictionary(*root) : nullptr;
        const PdfValue* pages = catalog ? FindKey(*catalog, "Pages") : nullptr;
        const PdfDictionaryPayload* tree = pages ? reader.ResolveDictionary(*pages) : nullptr;
        PdfRef first;
        bool found = false;
        if (tree) {
            try {
                reader.FindFirstPage(*tree, first, found);
            } catch (const CInvalidArgException&) {
            }
        }
    }
    try {
        // Objects are numbered below the size, so a size of 4 covers 0 to 3 and 4 0 R must throw;
        // returning at all aborts.
        reader.GetObject(PdfRef{reader.GetSize(), 0});
        std::abort(); // the document's size is outside the document
    } catch (const CInvalidArgException&) {
    }
}

// The fuzzer's bytes split at the first NUL: dictionary entries, then data.
std::pair<std::string, std::string> SplitAtNul(const std::uint8_t* data, std::size_t size) {
    // Without a NUL every byte is an entry and the data is empty; later NULs stay in the data, so
    // "a\0b\0c" gives "a" and "b\0c".
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string::npos)
        return {bytes, std::string()};
    return {bytes.substr(0, nul), bytes.substr(nul + 1)};
}

// A stream object: its dictionary entries and data, deflated when the
// entries ask for it.
std::string StreamObject(int number, const std::string& entries, std::string data) {
    // A substring test, so /FlateDecode anywhere in the entries compresses the data; /Length is
    // taken after deflating, so it matches the bytes written.
    if (entries.find("/FlateDecode") != std::string::npos)
        data = pdfstreams::Deflate(data);
    return std::to_string(number) + " 0 obj\n<< " + entries + " /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

} // namespace

const char* const kFuzzXrefStreamObjects =
    "%PDF-1.5\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>\nendobj\n";

int FuzzReaderOpen(const std::uint8_t* data, std::size_t size) {
    ExerciseReader(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

int FuzzXrefStream(const std::uint8_t* data, std::size_t size) {
    const auto [entries, rows] = SplitAtNul(data, size);
    std::string file = kFuzzXrefStreamObjects;
    // The prefix length is where object 4 starts, and the startxref line below names it.
    const std::size_t at = file.size();
    file += StreamObject(4, "/Type /XRef " + entries, rows);
    file += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    ExerciseReader(file);
    return 0;
}

int FuzzObjectStream(const std::uint8_t* data, std::size_t size) {
    const auto [entries, contents] = SplitAtNul(data, size);
    std::string file = "%PDF-1.5\n";
    const std::size_t stream = file.size();
    file += StreamObject(1, "/Type /ObjStm " + entries, contents);
    const std::size_t xref = file.size();
    // Object 0 is free with generation 65535, objects 1 and 2 lie at their offsets (the stream at
    // 9, just past the header), and objects 3 to 18 are entries 0 to 15 of stream 1.
    std::string rows = pdfstreams::Row(0, 0, 65535) +
                       pdfstreams::Row(1, static_cast<unsigned long>(stream), 0) +
                       pdfstreams::Row(1, static_cast<unsigned long>(xref), 0);
    for (unsigned index = 0; index < 16; ++index)
        rows += pdfstreams::Row(2, 1, index);
    // Size 19 counts objects 0 to 18; /W [1 4 2] gives the field widths the rows are read by.
    file += StreamObject(2, "/Type /XRef /Size 19 /W [1 4 2] /Root 3 0 R", rows);
    file += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    ExerciseReader(file);
    return 0;
}

// The names are those fuzz_replay takes as TARGET; any other gives null.
FuzzEntry FindFuzzEntry(const std::string& name) {
    if (name == "lex")
        return FuzzLexTokens;
    if (name == "value")
        return FuzzParseValue;
    if (name == "reader")
        return FuzzReaderOpen;
    if (name == "xrefstm")
        return FuzzXrefStream;
    if (name == "objstm")
        return FuzzObjectStream;
    return nullptr;
}
