/*
 * Turns a PDF held in a file or in memory into tokens with one byte of look-ahead: m_cCurrent is
 * the next unconsumed byte and m_nPosition is the offset just past it. Open checks the header and
 * finds the cross-reference offset by reading words backward from the end of the file through a
 * cached block, then positions the lexer there; OpenMemory only sets up the buffer. A 256-entry
 * class table drives NextToken, and the string and stream readers take over raw bytes once the
 * grammar sees their opening token. SaveState and RestoreState keep one mark made of the position,
 * the token and the current byte.
 */
#include "pdfsign/CPdfLex.h"

#include "platform/CMemoryException.h"
#include "platform/GlobalMemory.h"

#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr char kEndStream[] = "endstream";
constexpr std::size_t kEndStreamLength = sizeof(kEndStream) - 1;
constexpr std::size_t kBackBlockBytes = 4096;

// atol as the file's numbers need it: optional sign, decimal digits, anything
// after them ignored, a text without digits 0. Values beyond 32 bits saturate
// instead of wrapping, so an absurd offset stays absurd and is refused later.
LONG ParseLongText(const std::string& text) {
    std::size_t i = 0;
    // Leading white space is skipped the way atol does it: space and the bytes from tab to
    // carriage return.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    constexpr long long kLimit = std::numeric_limits<LONG>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding the value at max+1 keeps value*10 far from long long overflow, and a negated
        // saturated value comes out at exactly LONG's minimum.
        if (value > kLimit) {
            value = kLimit + 1;
            // Keep consuming digits; the value stays saturated.
        }
    }
    if (negative)
        value = -value;
    if (value > kLimit)
        return std::numeric_limits<LONG>::max();
    if (value < std::numeric_limits<LONG>::min())
        return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(value);
}

// Frees the handle unless Release has passed it on, so ReadStreamData can throw or fail after
// allocating without leaking the block.
struct GlobalBlock {
    HGLOBAL handle = nullptr;
    ~GlobalBlock() {
        if (handle)
            GlobalFree(handle);
    }
    HGLOBAL Release() {
        HGLOBAL h = handle;
        handle = nullptr;
        return h;
    }
};

// Unlocks only when GlobalLock succeeded.
struct GlobalLockGuard {
    explicit GlobalLockGuard(HGLOBAL h) : handle(h), data(GlobalLock(h)) {}
    ~GlobalLockGuard() {
        if (data)
            GlobalUnlock(handle);
    }
    HGLOBAL handle;
    void* data;
};

int HexValue(char c) {
    int u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z')
        u -= 'a' - 'A';
    return u >= 'A' ? u - 55 : u - 48;
}

} // namespace

LONG CPdfLex::ParseLong(const std::string& text) {
    return ParseLongText(text);
}

CPdfLex::CPdfLex() {
    m_classes.fill(classRegular);
    for (char c : {'\0', '\t', '\n', '\r', ' '})
        m_classes[static_cast<BYTE>(c)] = classSpace;
    for (char c = '0'; c <= '9'; ++c)
        m_classes[static_cast<BYTE>(c)] = classDigit;
    // Each delimiter's class is its own token code, so NextToken can return the class directly as
    // the token for a delimiter.
    m_classes['/'] = tokSlash;
    m_classes['+'] = tokPlus;
    m_classes['-'] = tokMinus;
    m_classes['.'] = tokDot;
    m_classes['<'] = tokLess;
    m_classes['>'] = tokGreater;
    m_classes['['] = tokOpenBracket;
    m_classes[']'] = tokCloseBracket;
    m_classes['('] = tokOpenParen;
    m_classes[')'] = tokCloseParen;
    // PDF comments run from '%' to the end of the line and may stand between
    // any two tokens; SkipSpace drops them like white space.
    m_classes['%'] = tokComment;

    // Keywords are stored in uppercase, and ClassifyWord uppercases each word before comparing, so
    // "obj" and "Obj" both give tokObj.
    const std::pair<const char*, WORD> keywords[] = {
        {"PDF", tokPdf},
        {"EOF", tokEof},
        {"XREF", tokXref},
        {"TRAILER", tokTrailer},
        {"STARTXREF", tokStartXref},
        {"OBJ", tokObj},
        {"ENDOBJ", tokEndObj},
        {"TRUE", tokTrue},
        {"FALSE", tokFalse},
        {"STREAM", tokStream},
        {"ENDOFSTREAM", tokEndOfStream},
    };
    for (const auto& [name, code] : keywords) {
        m_keywordNames.emplace_back(name);
        m_keywordCodes.push_back(code);
    }
}

CPdfLex::~CPdfLex() = default;

// A file that cannot be opened throws its file error. A file that is not a regular file, lacks the
// header or lacks the startxref tail gives FALSE instead. The memory buffer is dropped first so
// that reads go to the file.
BOOL CPdfLex::Open(const char* path, BOOL bWrite) {
    CFileException error;
    UINT flags = CFile::typeBinary | (bWrite ? CFile::modeReadWrite : CFile::modeRead);
    m_bMemory = false;
    m_memory.clear();
    if (!m_file.Open(path, flags, &error))
        throw error;
    // Only a regular file has a length and can be read at any offset; a FIFO
    // or a device would be waited on or read for ever.
    struct stat st {};
    if (::fstat(m_file.m_hFile, &st) != 0 || !S_ISREG(st.st_mode))
        return FALSE;
    m_nFileLength = m_file.GetLength();
    m_nPosition = 0;
    m_backBlock.clear();

    char header[5];
    UINT got = m_file.Read(header, sizeof header);
    m_nPosition = got;
    // Only the five bytes "%PDF-" are compared; the version number after them is not read.
    if (got < sizeof header || std::memcmp(header, "%PDF-", sizeof header) != 0)
        return FALSE;
    return FindStartXref();
}

// The current byte is set to a space so that the first NextToken's SkipSpace reads byte 0. The
// token stays EOF until then, and no startxref is searched for.
void CPdfLex::OpenMemory(std::string bytes) {
    m_memory = std::move(bytes);
    m_bMemory = true;
    m_nFileLength = m_memory.size();
    m_nPosition = 0;
    m_backBlock.clear();
    m_cCurrent = ' ';
    m_strToken.clear();
    m_nToken = tokEof;
}

// At the end of input, m_cCurrent keeps its last byte, the position does not move and the caller
// gets false.
bool CPdfLex::ReadChar() {
    if (m_bMemory) {
        if (m_nPosition >= m_memory.size())
            return false;
        m_cCurrent = m_memory[static_cast<std::size_t>(m_nPosition++)];
        return true;
    }
    char c;
    if (m_file.Read(&c, 1) != 1)
        return false;
    m_cCurrent = c;
    ++m_nPosition;
    return true;
}

// Moves only the read position and does not reload m_cCurrent, so callers follow it with ReadChar
// or restore the byte themselves.
void CPdfLex::Seek(ULONGLONG offset) {
    if (!m_bMemory)
        m_file.Seek(static_cast<LONGLONG>(offset), CFile::begin);
    m_nPosition = offset;
}

// Stops on the first byte that is neither white space nor inside a comment. A comment is skipped
// up to its end-of-line byte, which the next ReadChar then consumes as space.
void CPdfLex::SkipSpace() {
    for (;;) {
        BYTE cls = GetClass(m_cCurrent);
        if (cls != classSpace && cls != tokComment)
            return;
        if (AtEnd())
            return;
        if (cls == tokComment) {
            while (m_cCurrent != '\r' && m_cCurrent != '\n') {
                if (!ReadChar())
                    return;
            }
        }
        if (!ReadChar())
            return;
    }
}

int CPdfLex::NextToken(BOOL bName) {
    // A name starts right after its '/': white space there makes the name
    // empty (tokSpace) instead of being skipped.
    if (!bName)
        SkipSpace();
    m_strToken.clear();
    if (AtEnd()) {
        m_nToken = tokEof;
        return m_nToken;
    }
    for (;;) {
        BYTE cls = GetClass(m_cCurrent);
        // In a name, every byte belongs to it except white space, '/' and the delimiter classes
        // from tokLess to tokComment. Outside names, a word is a run of regular and digit bytes
        // only, so "12.5" becomes the three tokens integer, dot and integer.
        bool accept =
            bName ? !(cls == classSpace || cls == tokSlash || (cls >= tokLess && cls <= tokComment))
                  : (cls == classRegular || cls == classDigit);
        if (!accept)
            break;
        m_strToken += m_cCurrent;
        if (!ReadChar())
            break;
    }
    if (!m_strToken.empty()) {
        m_nToken = ClassifyWord(m_strToken);
    } else if (GetClass(m_cCurrent) == tokComment) {
        // '/' right before a comment is an empty name; the comment is left
        // for the next SkipSpace.
        m_nToken = tokSpace;
    } else {
        // A single delimiter byte: its class is its token, and the byte is consumed.
        m_nToken = GetClass(m_cCurrent);
        ReadChar();
    }
    return m_nToken;
}

std::string CPdfLex::ToUpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A word made only of digits is an integer, so "12a" is an ordinary word. Other words are matched
// against the keywords regardless of case.
int CPdfLex::ClassifyWord(const std::string& text) const {
    bool digits = true;
    for (char c : text) {
        if (GetClass(c) != classDigit) {
            digits = false;
            break;
        }
    }
    if (digits)
        return tokInteger;
    std::string upper = ToUpperAscii(text);
    for (std::size_t i = 0; i < m_keywordNames.size(); ++i) {
        if (m_keywordNames[i] == upper)
            return m_keywordCodes[i];
    }
    return tokWord;
}

// Starts on the byte after '(' and ends after the matching ')'. Balanced inner parentheses are
// kept by depth counting, so "(a(b)c)" gives "a(b)c". An unknown escape keeps its byte, so "\("
// gives "(". Running out of input returns whatever was read so far.
void CPdfLex::ReadLiteralString() {
    m_strToken.clear();
    int depth = 0;
    for (;;) {
        char c = m_cCurrent;
        if (c == '\\') {
            if (!ReadChar())
                return;
            char e = m_cCurrent;
            switch (e) {
            case 'n':
                m_strToken += '\n';
                break;
            case 'r':
                m_strToken += '\r';
                break;
            case 't':
                m_strToken += '\t';
                break;
            case 'b':
                m_strToken += '\b';
                break;
            case 'f':
                m_strToken += '\f';
                break;
            case '\r':
                // A backslash before an end of line continues the string on
                // the next line; neither byte belongs to the string.
                if (!ReadChar())
                    return;
                if (m_cCurrent == '\n' && !ReadChar())
                    return;
                continue;
            case '\n':
                if (!ReadChar())
                    return;
                continue;
            default:
                // For example, "\101" gives 65 ('A'), and "\400" gives 256 & 0xFF, which is 0.
                // "\0053" reads the three digits 005, and the '3' after them stays a literal byte.
                if (e >= '0' && e <= '7') {
                    // Up to three octal digits; a higher-order overflow is dropped.
                    int value = e - '0';
                    for (int digits = 1;; ++digits) {
                        if (!ReadChar()) {
                            m_strToken += static_cast<char>(value & 0xFF);
                            return;
                        }
                        if (digits == 3 || m_cCurrent < '0' || m_cCurrent > '7')
                            break;
                        value = value * 8 + (m_cCurrent - '0');
                    }
                    m_strToken += static_cast<char>(value & 0xFF);
                    // The byte after the digits is already current, so the loop restarts without
                    // the ReadChar at its end.
                    continue;
                }
                m_strToken += e;
                break;
            }
        } else if (c == '(') {
            ++depth;
            m_strToken += c;
        } else if (c == ')') {
            if (depth == 0) {
                ReadChar();
                return;
            }
            --depth;
            m_strToken += c;
        } else if (c == '\r') {
            // An end of line inside a string is one LF, whatever its form.
            m_strToken += '\n';
            if (!ReadChar())
                return;
            if (m_cCurrent == '\n' && !ReadChar())
                return;
            continue;
        } else {
            m_strToken += c;
        }
        if (!ReadChar())
            return;
    }
}

// Pairs hex digits into bytes, so "<48 65>" gives "He". An odd final digit is padded with 0, so
// "<7>" gives the byte 0x70. The closing '>' is consumed.
void CPdfLex::ReadHexString() {
    m_strToken.clear();
    // White space between the digits carries nothing.
    auto skipSpace = [this]() {
        while (GetClass(m_cCurrent) == classSpace) {
            if (!ReadChar())
                return false;
        }
        return true;
    };
    for (;;) {
        if (!skipSpace())
            return;
        if (m_cCurrent == '>') {
            ReadChar();
            return;
        }
        int high = HexValue(m_cCurrent);
        if (!ReadChar() || !skipSpace()) {
            m_strToken += static_cast<char>((high * 16) & 0xFF);
            return;
        }
        if (m_cCurrent == '>') {
            m_strToken += static_cast<char>((high * 16) & 0xFF);
            ReadChar();
            return;
        }
        m_strToken += static_cast<char>((high * 16 + HexValue(m_cCurrent)) & 0xFF);
        if (!ReadChar())
            return;
    }
}

// The token "stream" ended on its end-of-line byte. CRLF, LF or a lone CR is dropped here, which
// leaves the first data byte current, one before m_nPosition.
HGLOBAL CPdfLex::ReadStreamData() {
    if (m_cCurrent == '\r' && !ReadChar())
        return nullptr;
    if (m_cCurrent == '\n' && !ReadChar())
        return nullptr;
    const ULONGLONG start = m_nPosition - 1;

    // Slide a window of the last nine bytes over the file; the scan ends at
    // the end of the file when no "endstream" comes.
    char window[kEndStreamLength];
    std::size_t filled = 0;
    ULONGLONG end = 0;
    for (;;) {
        if (filled < kEndStreamLength) {
            window[filled++] = m_cCurrent;
        } else {
            std::memmove(window, window + 1, kEndStreamLength - 1);
            window[kEndStreamLength - 1] = m_cCurrent;
        }
        if (filled == kEndStreamLength && std::memcmp(window, kEndStream, kEndStreamLength) == 0) {
            // When the ninth byte 'm' matches, m_nPosition is one past it, so subtracting nine
            // lands on the 'e'. For example, data "AB\nendstream" starting at 100 puts the 'e' at
            // 103, giving a length of 3 that includes the '\n'.
            end = m_nPosition - kEndStreamLength;
            break;
        }
        if (!ReadChar())
            return nullptr;
    }
    // Consumes the 'm', so the byte after "endstream" becomes current.
    ReadChar();
    const ULONGLONG after = m_nPosition;

    const ULONGLONG length = end - start;
    // The length must fit in a UINT, because that is the size that m_file.Read takes.
    if (length > std::numeric_limits<UINT>::max())
        return nullptr;
    GlobalBlock block;
    block.handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(length));
    if (!block.handle)
        throw CMemoryException("no memory for a stream of " + std::to_string(length) + " bytes");
    {
        GlobalLockGuard lock(block.handle);
        if (!lock.data)
            throw CMemoryException("cannot lock a stream block");
        // A second pass reads the data from start, then returns to after. m_cCurrent was never
        // disturbed, so lexing resumes right after "endstream".
        Seek(start);
        UINT got = 0;
        if (m_bMemory) {
            std::memcpy(lock.data, m_memory.data() + start, static_cast<std::size_t>(length));
            got = static_cast<UINT>(length);
        } else {
            got = m_file.Read(lock.data, static_cast<UINT>(length));
        }
        Seek(after);
        // A short read gives null, and GlobalBlock frees the allocation.
        if (got != length)
            return nullptr;
    }
    return block.Release();
}

// Gives random access for the backward scan. File bytes come from a cached block of up to 4096
// bytes that ends at the requested offset: offset 10000 loads 5905..10000, so stepping backward
// hits the cache for the next 4095 bytes. Offsets past the data read as a space.
char CPdfLex::ByteAt(ULONGLONG offset) {
    if (m_bMemory)
        return offset < m_memory.size() ? m_memory[static_cast<std::size_t>(offset)] : ' ';
    if (offset < m_nBackBlockStart || offset >= m_nBackBlockStart + m_backBlock.size()) {
        ULONGLONG start = offset + 1 >= kBackBlockBytes ? offset + 1 - kBackBlockBytes : 0;
        m_backBlock.resize(static_cast<std::size_t>(offset + 1 - start));
        m_file.Seek(static_cast<LONGLONG>(start), CFile::begin);
        UINT got = m_file.Read(m_backBlock.data(), static_cast<UINT>(m_backBlock.size()));
        m_backBlock.resize(got);
        m_nBackBlockStart = start;
        if (offset >= start + got)
            return ' ';
    }
    return m_backBlock[static_cast<std::size_t>(offset - m_nBackBlockStart)];
}

// Returns the word that ends before m_nPosition, skipping white space after it and keeping at most
// kMaxBackwardToken bytes. Only white space separates words here, so "%%EOF" is one word even
// though '%' starts a comment when reading forward. The position is left before the word, ready
// for the next backward read.
std::string CPdfLex::ReadTokenBackward() {
    ULONGLONG pos = m_nPosition;
    char c = ' ';
    std::string reversed;
    while (GetClass(c) == classSpace) {
        if (pos == 0)
            break;
        c = ByteAt(--pos);
    }
    if (GetClass(c) != classSpace) {
        reversed += c;
        while (pos > 0 && reversed.size() < kMaxBackwardToken) {
            c = ByteAt(--pos);
            if (GetClass(c) == classSpace)
                break;
            reversed += c;
        }
    }
    m_backBlock.clear();
    Seek(pos);
    return std::string(reversed.rbegin(), reversed.rend());
}

// Reads the last three words backward. For example, the tail "startxref\n1234\n%%EOF\n" gives
// m_nStartXref 1234. Both keywords are compared case-sensitively.
BOOL CPdfLex::FindStartXref() {
    m_nPosition = m_nFileLength;
    if (ReadTokenBackward() != "%%EOF")
        return FALSE;
    m_nStartXref = ParseLong(ReadTokenBackward());
    if (ReadTokenBackward() != "startxref")
        return FALSE;
    // The result is ignored: an offset outside the file leaves the lexer at the end with an EOF
    // token.
    SeekTo(m_nStartXref);
    return TRUE;
}

int CPdfLex::SeekTo(LONGLONG offset) {
    // A negative offset or one past the end parks the lexer at the end of input with an EOF token
    // instead of seeking.
    if (offset < 0 || static_cast<ULONGLONG>(offset) >= m_nFileLength) {
        Seek(m_nFileLength);
        m_strToken.clear();
        m_nToken = tokEof;
        return m_nToken;
    }
    Seek(static_cast<ULONGLONG>(offset));
    // Loads the byte at the offset, then reads the token that starts there, after any white space.
    ReadChar();
    return NextToken(FALSE);
}

// There is only one mark, so a later SaveState, including one made by a nested parser, replaces
// it.
void CPdfLex::SaveState() {
    m_nMarkPosition = m_nPosition;
    m_nMarkToken = m_nToken;
    m_strMarkToken = m_strToken;
    m_cMarkCurrent = m_cCurrent;
}

void CPdfLex::RestoreState() {
    // Nothing consumed since the mark: keep the file's read-ahead.
    if (m_nPosition != m_nMarkPosition)
        Seek(m_nMarkPosition);
    m_nToken = m_nMarkToken;
    m_strToken = m_strMarkToken;
    // The byte must be restored by hand, because Seek never reloads it.
    m_cCurrent = m_cMarkCurrent;
}
