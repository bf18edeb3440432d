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

// A one-page PDF with a classic cross-reference table, written by hand.
std::string MinimalPdf(const std::string& marker = "");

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

    // Writes job file number `n` ("%08u.pdf", 0600) into the job directory
    // (TMPDIR as it is now).
    std::string MakeJob(unsigned n, const std::string& bytes);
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
