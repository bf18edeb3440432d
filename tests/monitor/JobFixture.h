// A job handler under test: the real main dialog of the monitor program,
// offscreen, with a fresh home, job directory, save directory and a stand-in
// mail program on PATH, plus what the handler showed (balloons, the progress
// window going up and down).
#pragma once

#include "monitor/CMonitorDlg.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A one-page PDF with a classic cross-reference table, written by hand;
// `padding` bytes of comment lines after its header make it as large as a
// test needs.
std::string MinimalPdf(const std::string& marker = "", std::size_t padding = 0);

// Puts a finished job file "%08u.pdf" holding `bytes` into the current user's
// job directory (made private when missing), as the port monitor does:
// written aside and renamed into place. Its path.
std::string PutJobFile(unsigned n, const std::string& bytes);

// Makes a self-signed certificate with display name `name` in the store of
// the current home.
void InstallCertificate(const std::string& name);

// The regular files and directories directly in `dir`, by name, sorted.
std::vector<std::string> Entries(const std::string& dir);

// Counts the progress window's show and hide events.
class ShowCounter : public QObject {
public:
    int shown = 0;
    int hidden = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class JobFixture : public ::testing::Test {
public: // the cases of a table arrange through it
    TempHome home;
    std::string bin = home.Path() + "/bin";
    std::string saveDir = home.Path() + "/out";
    std::string mailLog = home.Path() + "/mail.log";
    std::unique_ptr<CMonitorDlg> dlg;
    std::vector<std::pair<std::string, std::string>> balloons; // title, text
    ShowCounter progress;
    std::string oldPath;

    void SetUp() override;
    void TearDown() override;

    // Writes job file number `n` into the job directory (of the home set
    // now): PutJobFile.
    std::string MakeJob(unsigned n, const std::string& bytes) { return PutJobFile(n, bytes); }
    std::string JobDir() const;
    // Runs the handler on `path` as the listener does.
    void Handle(const std::string& path) { dlg->OnJobReceived(0, path.c_str()); }

    void SaveToDisk(const std::string& dir);
    void SetCertificateName(const std::string& name);
    // The stand-in mail program: records its arguments, one per line, and
    // copies the attachment it was given to <home>/mailed.pdf before exiting
    // with `exitCode`.
    void InstallMailProgram(int exitCode);
    // PATH holds no mail program at all.
    void RemoveMailProgram();
    std::vector<std::string> MailArgs() const;

    std::string KeptDir() const;
    bool ProgressLeftOnScreen() const;
};
