// A private, lasting copy of a document that is handed to the mail program.
//
// The mail program reads the attachment after the sender has returned (its
// compose window stays open while the user writes), and the original job file
// is deleted as soon as the hand-over returns, so the attachment is copied to
// a directory of its own below the user's cache directory (0700, the file
// 0600). Each hand-over gets a fresh directory, so two documents mailed one
// after the other never share a file.
#pragma once

#include <string>

class MailAttachment {
public:
    // Copies `source` (a regular file) as `displayName` into a new private
    // directory. Throws std::system_error on failure, leaving nothing behind.
    static MailAttachment Make(const std::string& source, const std::string& displayName);

    const std::string& Path() const { return m_path; }
    // Removes the copy and its directory (when the mail program was not reached).
    void Discard();

private:
    std::string m_dir;
    std::string m_path;
};
