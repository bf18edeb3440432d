#include "monitor/CMonitorDlg.h"

#include "monitor/CJobFile.h"
#include "monitor/CMonitorSettings.h"
#include "monitor/NumberedFile.h"
#include "monitor/Resources.h"
#include "pdfsign/CSignPDF.h"
#include "platform/CFileException.h"
#include "platform/CInvalidArgException.h"
#include "platform/Environment.h"
#include "platform/ModuleLoader.h"
#include "platform/SimpleMapi.h"

#include <QSystemTrayIcon>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Frees a loaded module when it goes out of scope.
class ModuleHandle {
public:
    explicit ModuleHandle(HMODULE module) : m_module(module) {}
    ~ModuleHandle() {
        if (m_module)
            FreeLibrary(m_module);
    }
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;
    HMODULE Get() const { return m_module; }

private:
    HMODULE m_module;
};

// The kept folder, created private to this user; -1 when it cannot be used.
int OpenKeptFolder(const std::string& dir) {
    if (!vardeo::MakeDirectories(dir, 0700))
        return -1;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
        ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CMonitorDlg::CMonitorDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(LoadResourceString(IDS_APP_TITLE)));
    // Modeless and hidden until the user opens it from the tray.
    setModal(false);
    hide();
}

CMonitorDlg::~CMonitorDlg() = default;

LONG_PTR CMonitorDlg::OnJobReceived(ULONG_PTR /*wParam*/, const char* pszPath) {
    try {
        HandleJob(pszPath);
    } catch (...) {
        // HandleJob keeps what it cannot deliver; what is left here (out of
        // memory while keeping) must not stop the listener.
    }
    m_progressWnd.DestroyWindow();
    return 0;
}

void CMonitorDlg::HandleJob(const char* pszPath) {
    std::unique_ptr<CJobFile> job = CJobFile::Open(pszPath);
    if (!job)
        return; // not a job file of ours: not touched

    m_progressWnd.Create();
    LoadSettings();
    const std::string path = job->Path(); // our spelling, not the received text

    try {
        SignJob(path);
    } catch (...) {
        // Whatever the signer appended before it failed is cut off again, so
        // the kept document is the one that was printed.
        job->RestoreLength();
        m_progressWnd.DestroyWindow();
        KeepJob(*job, "The document could not be signed.");
        return;
    }

    std::string failure;
    if (m_nSendEmail == CMonitorSettings::kSendByEmail) {
        BOOL mailed = FALSE;
        try {
            mailed = MailJob(path);
        } catch (...) {
        }
        if (!mailed)
            failure = "The mail program could not take the document.";
    } else {
        try {
            SaveJob(path);
        } catch (const CInvalidArgException&) {
            failure = "No save directory is set.";
        } catch (...) {
            failure = "It could not be saved in " + m_strSaveDir + ".";
        }
    }
    m_progressWnd.DestroyWindow();

    if (failure.empty())
        job->Delete();
    else
        KeepJob(*job, failure);
}

void CMonitorDlg::LoadSettings() {
    CMonitorSettings settings = CMonitorSettings::Load();
    m_strCertificateName = settings.m_strCertificateName;
    m_nSendEmail = settings.m_nSendEmail;
    m_strSaveDir = settings.m_strSaveDir;
}

void CMonitorDlg::SignJob(const std::string& path) {
    CSignPDF signer;
    std::vector<std::string> names;
    signer.EnumCertificates(names);
    // An empty setting means "no certificate chosen", even if some
    // certificate should have an empty display name.
    if (!m_strCertificateName.empty()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == m_strCertificateName) {
                signer.SignFile(static_cast<int>(i), path.c_str());
                return;
            }
        }
    }
    ShowNotSignedBalloon();
}

void CMonitorDlg::SaveJob(const std::string& path) {
    if (m_strSaveDir.empty())
        throw CInvalidArgException("no save directory is set");
    if (m_strSaveDir.back() != '/')
        m_strSaveDir += '/';

    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw CFileException::FromErrno(errno, path, "open");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw CFileException(CFileException::invalidFile, EINVAL, path);
    }
    try {
        CopyToNumberedFile(fd, m_strSaveDir);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    m_progressWnd.DestroyWindow();
}

BOOL CMonitorDlg::MailJob(const std::string& path) {
    ModuleHandle module(LoadLibraryA(m_strMailModule.c_str()));
    auto logon = GetProc<LPMAPILOGON>(module.Get(), "MAPILogon");
    auto sendMail = GetProc<LPMAPISENDMAIL>(module.Get(), "MAPISendMail");
    auto logoff = GetProc<LPMAPILOGOFF>(module.Get(), "MAPILogoff");
    if (!module.Get() || !logon || !sendMail || !logoff) {
        m_progressWnd.DestroyWindow();
        return FALSE;
    }

    LHANDLE session = 0;
    if (logon(0, nullptr, nullptr, MAPI_LOGON_UI, 0, &session) != SUCCESS_SUCCESS) {
        m_progressWnd.DestroyWindow();
        return FALSE;
    }
    // Off the screen before the mail program's window opens.
    m_progressWnd.DestroyWindow();

    std::string pathName = path;
    std::string fileName = kAttachmentName;
    MapiFileDesc file{};
    file.nPosition = 0xFFFFFFFFu; // not placed in the text
    file.lpszPathName = pathName.data();
    file.lpszFileName = fileName.data();
    MapiMessage message{};
    message.nFileCount = 1;
    message.lpFiles = &file;

    ULONG result = sendMail(session, 0, &message, MAPI_DIALOG, 0);
    logoff(session, 0, 0, 0);
    return (result == SUCCESS_SUCCESS || result == MAPI_USER_ABORT) ? TRUE : FALSE;
}

void CMonitorDlg::ShowNotSignedBalloon() {
    ShowBalloon(kNotSignedTitle, kNotSignedText, NIIF_USER);
}

void CMonitorDlg::KeepJob(const CJobFile& job, const std::string& reason) {
    std::string where;
    const std::string keptDir = vardeo::KeptDocumentsDir() + "/";
    int keptFd = OpenKeptFolder(vardeo::KeptDocumentsDir());
    if (keptFd >= 0) {
        try {
            where = MoveToNumberedFile(job.DirectoryFd(), job.Name(), keptFd, keptDir);
        } catch (const CException&) {
        }
        ::close(keptFd);
    }
    if (where.empty())
        where = job.Path(); // it stays where the port monitor put it
    ShowBalloon(kNotDeliveredTitle, reason + " It was kept as " + where + ".", NIIF_WARNING);
}

void CMonitorDlg::ShowBalloon(const std::string& title, const std::string& text, DWORD infoFlags) {
    m_balloon.uFlags = NIF_INFO;
    m_balloon.szInfo = text;
    m_balloon.uTimeout = kBalloonTimeout;
    m_balloon.szInfoTitle = title.substr(0, kMaxBalloonTitle);
    m_balloon.dwInfoFlags = infoFlags;

    const QString qTitle = QString::fromStdString(m_balloon.szInfoTitle);
    const QString qText = QString::fromStdString(m_balloon.szInfo);
    if (m_pTrayIcon && m_pTrayIcon->isVisible()) {
        if (infoFlags == NIIF_USER)
            m_pTrayIcon->showMessage(qTitle, qText, m_pTrayIcon->icon(), int(kBalloonTimeout));
        else
            m_pTrayIcon->showMessage(qTitle, qText, QSystemTrayIcon::Warning, int(kBalloonTimeout));
    }
    emit BalloonRaised(qTitle, qText);
}
