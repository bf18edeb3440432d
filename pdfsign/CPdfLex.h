// Tokens of an existing PDF file, read at random positions.
//
// The lexer owns the open file. Open checks the "%PDF-" header, reads the
// file's tail backwards for "startxref", its offset and "%%EOF", and leaves
// the lexer on the first token at that offset. Every other read starts from a
// SeekTo: nothing scans the file from its start.
//
// Position contract: the current character is the byte read most recently and
// the file position is just after it. NextToken skips white space and
// comments, stores the token's kind and text, and leaves the current character
// on the first byte after the token. The last byte of the file is never
// tokenised: at or past the end every call gives tokEof.
//
// Numbers are not assembled here: 12.5 gives 12, tokDot, 5. Keywords are
// matched after upper-casing, so they match in any letter case; "endstream"
// and "null" are plain words.
//
// Malformed bytes are not errors for the lexer: they come out as tokens, and
// the grammar above decides. Offsets and lengths taken from the file are
// checked against the file's length before anything is read or allocated at
// them. Only file failures throw (CFileException); Open throws the exception
// that the failed open filled in. An out-of-memory stream block throws
// CMemoryException.
//
// Whoever moves the file directly (the signer writes through GetFile) must go
// through SeekTo before reading tokens again: the lexer keeps its own copy of
// the position so that reading a byte costs no system call.
//
// OpenMemory reads bytes held in memory instead of a file (the decoded
// contents of an object stream) with the same tokens and the same contract;
// GetFile then has no file.
#pragma once

#include "platform/CFile.h"
#include "platform/WinTypes.h"

#include <array>
#include <string>
#include <vector>

class CPdfLex {
public:
    enum Token : int {
        tokEof = 0,
        tokWord = 1,
        tokSpace = 2,
        tokInteger = 3,
        tokPdf = 4,
        tokXref = 6,
        tokTrailer = 7,
        tokStartXref = 8,
        tokObj = 9,
        tokEndObj = 10,
        tokTrue = 11,
        tokFalse = 12,
        tokStream = 13,
        tokEndOfStream = 14,
        tokSlash = 15,
        tokPlus = 16,
        tokMinus = 17,
        tokDot = 18,
        tokLess = 19,
        tokGreater = 20,
        tokOpenBracket = 21,
        tokCloseBracket = 22,
        tokOpenParen = 23,
        tokCloseParen = 24,
        tokComment = 25,
    };

    // Character classes besides the token kinds that double as classes.
    static constexpr BYTE classRegular = 1;
    static constexpr BYTE classSpace = 2;
    static constexpr BYTE classDigit = 3;

    // A backward token longer than this cannot be one of the tail's words
    // ("%%EOF", the offset, "startxref"); the scan stops there.
    static constexpr std::size_t kMaxBackwardToken = 1024;

    CPdfLex();
    CPdfLex(const CPdfLex&) = delete;
    CPdfLex& operator=(const CPdfLex&) = delete;
    virtual ~CPdfLex();

    // Opens the file (read/write when bWrite), checks the header and the tail.
    // FALSE for a file that is not a PDF as this reader understands it, or
    // not a regular file (nothing is read then); the file then stays open. Throws CFileException
    // when it cannot be opened.
    BOOL Open(const char* path, BOOL bWrite);
    // Reads `bytes` from now on, as if they were a file's: no header or tail
    // is checked, and the first SeekTo places the lexer.
    void OpenMemory(std::string bytes);

    // The next token in normal mode, or in name mode (bName TRUE: the token
    // right after '/', which may hold '+', '-', '.' and digits).
    int NextToken(BOOL bName = FALSE);
    void SkipSpace();

    // String bodies; the current token is '(' or '<'. The decoded bytes go
    // into the token text and the current character is the byte after the
    // closing ')' or '>'.
    void ReadLiteralString();
    void ReadHexString();

    // The bytes between the keyword stream (current token) and the next
    // "endstream", in a new GMEM_MOVEABLE block the caller frees with
    // GlobalFree. Null when no "endstream" follows before the end of the file.
    // Afterwards the current character is the byte after "endstream".
    HGLOBAL ReadStreamData();

    // The white-space-delimited token that ends before the position; the
    // position is left on the white-space byte before it.
    std::string ReadTokenBackward();

    // Reads the tail: "startxref", the offset, "%%EOF" as the file's last
    // three tokens, then SeekTo(offset).
    BOOL FindStartXref();

    // Moves to a byte offset and reads the token there. An offset outside the
    // file gives tokEof. Returns the token kind.
    int SeekTo(LONGLONG offset);

    // One mark for backtracking; a second SaveState replaces the first.
    void SaveState();
    void RestoreState();

    int GetToken() const { return m_nToken; }
    const std::string& GetTokenText() const { return m_strToken; }
    LONG GetStartXref() const { return m_nStartXref; }
    ULONGLONG GetFileLength() const { return m_nFileLength; }
    ULONGLONG GetPosition() const { return m_nPosition; }
    char GetCurrentChar() const { return m_cCurrent; }
    BYTE GetClass(char c) const { return m_classes[static_cast<BYTE>(c)]; }
    // The open file, for the signer's appended update and its patches.
    CFile& GetFile() { return m_file; }

    // atol for the file's numbers: sign, digits, the rest ignored, no digits
    // gives 0; values beyond 32 bits saturate instead of wrapping.
    static LONG ParseLong(const std::string& text);
    // Upper-cases ASCII letters only, whatever the process locale.
    static std::string ToUpperAscii(std::string text);

private:
    int ClassifyWord(const std::string& text) const;
    // Reads one byte into the current character; FALSE at the end of the file
    // (the current character then keeps its value).
    bool ReadChar();
    bool AtEnd() const { return m_nPosition >= m_nFileLength; }
    void Seek(ULONGLONG offset);
    // The byte at `offset` for the backward reader, through a small block.
    char ByteAt(ULONGLONG offset);

    std::string m_strToken;
    int m_nToken = tokEof;
    LONG m_nStartXref = 0;
    CFile m_file;
    char m_cCurrent = ' ';
    ULONGLONG m_nFileLength = 0;
    ULONGLONG m_nPosition = 0;

    ULONGLONG m_nMarkPosition = 0;
    int m_nMarkToken = tokEof;
    std::string m_strMarkToken;
    char m_cMarkCurrent = ' ';

    std::vector<std::string> m_keywordNames;
    std::vector<WORD> m_keywordCodes;
    std::array<BYTE, 256> m_classes{};

    // The bytes read instead of the file, when m_bMemory.
    std::string m_memory;
    bool m_bMemory = false;

    std::vector<char> m_backBlock;
    ULONGLONG m_nBackBlockStart = 0;
};
