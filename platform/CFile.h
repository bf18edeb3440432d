// A binary file on a POSIX descriptor.
//
// Reads are served from a small read-ahead buffer; any Write, Seek or Close
// first drops what the buffer holds and puts the descriptor back at the
// logical position, so reading and writing through one object stay consistent.
// Writes go straight to the descriptor: GetPosition after a Write is the
// offset on disk. Every failure throws CFileException, except Open, which
// reports through its result and fills the exception it is given.
#pragma once

#include "platform/CFileException.h"
#include "platform/WinTypes.h"

#include <memory>
#include <string>

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
        // Create a new file only: fails when the name exists, never follows a
        // link, mode 0600. For files made in directories that others can write.
        modeCreateExclusive = 0x10000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    static constexpr int hFileNull = -1;

    CFile();
    // Opens or throws CFileException.
    CFile(const char* path, UINT openFlags);
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    // Closes an open descriptor; errors at this point are not reported.
    virtual ~CFile();

    // FALSE on failure, with `error` (when given) describing it.
    virtual BOOL Open(const char* path, UINT openFlags, CFileException* error = nullptr);
    // Up to `count` bytes; fewer only at the end of the file.
    virtual UINT Read(void* buffer, UINT count);
    // All `count` bytes or an exception.
    virtual void Write(const void* buffer, UINT count);
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    void SeekToBegin() { Seek(0, begin); }
    virtual ULONGLONG GetPosition() const;
    virtual ULONGLONG GetLength() const;
    // Flushes the file's data to the disk.
    virtual void Flush();
    virtual void Close();
    // Closes without reporting errors.
    virtual void Abort();

    // The name without its directory, and the path as opened.
    std::string GetFileName() const;
    std::string GetFilePath() const { return m_strFileName; }
    bool IsOpen() const { return m_hFile != hFileNull; }

    // The descriptor; set it to hFileNull to mark the object as holding no file.
    int m_hFile = hFileNull;

protected:
    [[noreturn]] void ThrowErrno(int osError, const char* action) const;

private:
    void DropReadBuffer() const;
    void RequireOpen(const char* action) const;

    std::string m_strFileName;
    bool m_bBufferReads = false;
    mutable std::unique_ptr<char[]> m_readBuffer;
    mutable std::size_t m_readPos = 0;
    mutable std::size_t m_readLen = 0;
};
