// Where `vardeo render` puts the PDF: standard output for "-", else a new
// temporary file beside OUTPUT (".NAME.XXXXXX", 0600 while it is written)
// that replaces OUTPUT by a rename only once the whole document is there.
// OUTPUT itself is never truncated, and nothing that the command did not
// create is ever removed: a failed or interrupted run leaves OUTPUT as it was.
//
// OUTPUT may name a regular file or nothing yet; a link is followed to what it
// names (a dangling one is replaced). A directory, a device or a pipe is
// refused (standard output is "-"), and so is the input file itself under any
// name. The new file gets the mode of the file it replaces, or 0666 less the
// umask. Bytes are collected into blocks of kBufferBytes before they are
// written.
#pragma once

#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

#include <string>
#include <vector>

class CRenderOutput {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    CRenderOutput() = default;
    // Removes the temporary file unless Commit succeeded.
    ~CRenderOutput();
    CRenderOutput(const CRenderOutput&) = delete;
    CRenderOutput& operator=(const CRenderOutput&) = delete;

    // Prepares `output` for a document rendered from `input`. False with
    // Error() saying why when it cannot be written or is refused.
    bool Open(const std::string& output, const std::string& input);
    // The spool sink: takes `size` bytes, or none once writing has failed.
    DWORD Write(const BYTE* data, DWORD size);
    // Writes what is left and puts the file in OUTPUT's place. False with
    // Error() set when that fails; OUTPUT is then as it was.
    bool Commit();

    // Whether writing has failed, and why in words; Name() is what failed:
    // OUTPUT as given, or "standard output".
    bool WriteFailed() const { return m_writeError != 0; }
    const std::string& Error() const { return m_error; }
    const std::string& Name() const { return m_shownName; }

private:
    bool Flush();
    void Failed(int error);

    std::string m_target; // the file to replace; empty for standard output
    std::string m_temporary;
    std::string m_shownName; // OUTPUT as given, or "standard output"
    UniqueFd m_fd;
    int m_out = -1;
    mode_t m_mode = 0;
    std::vector<BYTE> m_buffer;
    int m_writeError = 0;
    std::string m_error;
    bool m_committed = false;
};
