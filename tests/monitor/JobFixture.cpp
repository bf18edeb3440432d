/*
 * Shared helpers for monitor tests: a small valid PDF builder, certificate setup, sorted directory
 * listings, show and hide counting, and placement of job files. JobFixture::SetUp starts an
 * offscreen application and puts bin first on PATH. It then creates the monitor dialog, installs a
 * ShowCounter on its progress window and records every balloon as a title and text pair. TearDown
 * destroys the dialog and then restores the saved PATH.
 */
#include "tests/monitor/JobFixture.h"

#include "jobs/CJobPlaces.h"
#include "monitor/CMonitorSettings.h"
#include "platform/PrivateDirectory.h"
#include "platform/crypto/CertificateStore.h"
#include "tests/monitor/MonitorTestApp.h"

#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

// Builds a one-page PDF whose page carries marker. Padding adds 80-byte comment lines until at
// least padding bytes have been added, so a padding of 100 gives two lines, 160 bytes. Object
// offsets are taken after the padding, so the xref stays correct at any size.
std::string MinimalPdf(const std::string& marker, std::size_t padding) {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Marker (" + marker + ") >>",
    };
    std::string pdf = "%PDF-1.4\n";
    const std::string line = "%" + std::string(78, '.') + "\n";
    for (std::size_t added = 0; added < padding; added += line.size())
        pdf += line;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the head of the free list. Each in-use entry is a 10-digit offset and generation
    // 0, and ending it with \r\n makes every entry 20 bytes long.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
    for (std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void InstallCertificate(const std::string& name) {
    std::string id, why;
    // On failure, this ASSERT_TRUE only returns from this helper; the calling test goes on unless
    // it checks for a fatal failure.
    ASSERT_TRUE(vardeo::CertificateStore::CreateSelfSigned(name, 30, id, why)) << why;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    // The error_code overload turns a missing or unreadable directory into an empty list instead
    // of an exception. Sorting lets a test compare whole lists.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool ShowCounter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show)
        ++shown;
    else if (event->type() == QEvent::Hide)
        ++hidden;
    // The base filter returns false, so the event still reaches the window after being counted.
    return QObject::eventFilter(watched, event);
}

void JobFixture::SetUp() {
    OffscreenApplication();
    fs::create_directories(bin);
    fs::create_directories(saveDir);
    // If PATH was unset, oldPath stays empty and TearDown sets PATH to an empty string.
    if (const char* path = std::getenv("PATH"))
        oldPath = path;
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    dlg = std::make_unique<CMonitorDlg>();
    dlg->ProgressWnd().installEventFilter(&progress);
    QObject::connect(dlg.get(), &CMonitorDlg::BalloonRaised,
                     [this](const QString& title, const QString& text) {
                         balloons.emplace_back(title.toStdString(), text.toStdString());
                     });
}

void JobFixture::TearDown() {
    dlg.reset();
    ::setenv("PATH", oldPath.c_str(), 1);
}

// The bytes go to .put first, are limited to 0600 and are then renamed to the job name, so the job
// name never shows a partly written file. n = 42 gives 00000042.pdf. The directory is made private
// first, and a refusal throws with its reason.
std::string PutJobFile(unsigned n, const std::string& bytes) {
    const std::string dir = CJobPlaces::ForCurrentUser().JobDir();
    std::string why;
    if (!vardeo::OpenPrivateDirectory(dir, true, why).Valid())
        throw std::runtime_error(why);
    char name[32];
    std::snprintf(name, sizeof name, "/%08u.pdf", n);
    const std::string path = dir + name, aside = dir + "/.put";
    WriteFileBytes(aside, bytes);
    ::chmod(aside.c_str(), 0600);
    fs::rename(aside, path);
    return path;
}

std::string JobFixture::JobDir() const {
    return CJobPlaces::ForCurrentUser().JobDir();
}

// Saving to disk is chosen by writing kSaveToDisk into the kSendEmail setting; the save directory
// is written next.
void JobFixture::SaveToDisk(const std::string& dir) {
    ASSERT_TRUE(
        CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, CMonitorSettings::kSaveToDisk));
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, dir));
}

void JobFixture::SetCertificateName(const std::string& name) {
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kCertificateName, name));
}

void JobFixture::InstallMailProgram(int exitCode) {
    const std::string script = bin + "/xdg-email";
    // The script logs each argument as a line of mailLog and copies the file after each --attach
    // to mailed.pdf in the home, so a test can read what was attached even after the attachment is
    // removed.
    WriteFileBytes(script, "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                               mailLog +
                               "'\n"
                               "while [ $# -gt 0 ]; do\n"
                               "  if [ \"$1\" = --attach ]; then cat \"$2\" > '" +
                               home.Path() +
                               "/mailed.pdf'; fi\n"
                               "  shift\n"
                               "done\n"
                               "exit " +
                               std::to_string(exitCode) + "\n");
    fs::permissions(script, fs::perms::owner_all);
}

// PATH is narrowed to bin so that no other xdg-email can be found; TearDown restores the saved
// PATH.
void JobFixture::RemoveMailProgram() {
    std::error_code ec;
    fs::remove(bin + "/xdg-email", ec);
    ::setenv("PATH", bin.c_str(), 1);
}

std::vector<std::string> JobFixture::MailArgs() const {
    std::vector<std::string> lines;
    if (!fs::exists(mailLog))
        return lines;
    // Text after the last newline is dropped; the script ends every argument with a newline.
    std::string text = ReadFileBytes(mailLog), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

std::string JobFixture::KeptDir() const {
    return CJobPlaces::KeptDocumentsDir();
}

bool JobFixture::ProgressLeftOnScreen() const {
    return dlg->ProgressWnd().isVisible();
}
