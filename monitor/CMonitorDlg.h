// The monitor program's main window: the settings dialog, created hidden at
// start-up and kept alive for the whole run. It carries the job handler that
// the listener calls once for every job notification, and it identifies the
// tray icon (the icon is a child of the dialog, so it goes with it).
//
// Job handling (OnJobReceived): a received path is taken only when it names a
// job file of this user in the job directory (CJobFile); anything else is left
// untouched, and the refusal is reported (CMonitorLog), with a "Print job
// refused" balloon when the path names a file of this user. A path naming a
// job file that is no longer there (DeliverWaitingJobs took it already) is
// passed over in silence. For a job file: the progress window is shown,
// the settings are reloaded, the file is signed in place when a certificate of
// exactly the configured name is installed ("Document not signed" balloon
// otherwise; the job goes on unsigned), then it is handed to the mail program
// ("SendEmail" 0) or copied into the save directory as the next N.pdf.
//
// A document is never lost: the job file is deleted only after a delivery
// that worked (a complete copy, or the mail program took it or the user
// cancelled its compose window). Otherwise - signing failed, no save
// directory, the copy failed, the mail module is missing or refused - the
// job file is moved into the kept folder (CJobPlaces::KeptDocumentsDir(), 0700)
// as the next N.pdf, and a "Document not delivered" balloon says where. A
// document whose signing failed is kept as it was printed (a half-written
// signature update is cut off again); the balloon says why (a wrong PIN, a
// locked or removed token). A key that needs a PIN asks for it in the PIN
// dialog (CPinDialog); when the user cancels it, the document is delivered
// unsigned with a "Document not signed" balloon, as when the certificate is
// not installed. The progress window is never left on the screen when the
// handler returns.
//
// The job file is signed and copied through the descriptor that passed the
// checks, never by its name again. Before signing, its length is recorded
// beside it (CJobDirectory::MarkSigning): a program that ends in the middle
// of signing leaves a mark from which RecoverJobs, at the next start, cuts
// the file back to its printed bytes, so it is signed once, validly, when
// it is delivered then.
//
// Nothing waits unseen: DeliverWaitingJobs delivers every finished job file
// left in the job directory, oldest first (jobs printed while no monitor ran,
// or whose notification did not come through). A job file that could be
// neither delivered nor kept elsewhere is not tried again in this run.
//
// Every balloon raised is also announced by BalloonRaised, whether or not a
// tray icon is there to show it; BalloonShown follows when the tray icon
// really showed it.
//
// The settings dialog (template 102, "VardMonitor"): the destination ("Send
// to e-mail" = 0, "Save to disk" = 1, exchanged with m_nSendEmail), the save
// directory with its folder browser "?", and the certificate to sign with
// (m_comboCert lists m_certNames unsorted, so control index = list index).
// The list shows selected the certificate that signs with the stored choice
// (the first of its name, or the one its fingerprint or URI names).
// Every show and hide of the dialog reloads it from the settings store and
// the certificate store (RefreshDialog), so edits that were not saved are
// gone after Esc. "&Save" writes "SendEmail" and "SaveDir", and
// "CertificateName" only when a certificate is selected: its name, or its
// "sha256:" fingerprint when another listed certificate has that name too
// (m_certSelections), so the choice stays apart. Then it hides. The
// dialog has no close box and is never destroyed by the user: closing hides.
//
// Below the certificate, the signature format ("SignatureFormat", by its
// name) and the timestamp server ("TimestampUrl"), saved with the rest. A
// stored format the program does not know signs in the default format, and
// says so in the monitor's log. When the timestamp server gives no usable
// timestamp, the document is delivered unsigned with a "Document not
// signed" balloon that says why, as when the certificate is not installed.
//
// Tray icon: a double-click shows the dialog; a right-click opens menu 129
// ("Configuration ...", "Open save folder", "Hide tray icon", "Quit") at the
// cursor. "Hide tray icon" removes the icon for the rest of the run; balloons
// then show nothing. "Open save folder" opens the stored save directory (it is
// greyed out while none is stored); "Quit" ends the program's loop.
//
// With a desktop notifier (SetNotifier) whose service is there, every balloon
// goes to the desktop's notification service instead, naming the document
// and, when a certificate was missing, the one configured; a document saved to
// disk is announced there too, with "Open folder". What the handler does is
// logged one line at a time (CMonitorLog): the job taken, the certificate that
// signed it, where it went or was kept and why.
#pragma once

#include "monitor/CJobFile.h"
#include "monitor/CProgressWnd.h"
#include "pdfsign/CSignPDF.h"
#include "platform/WinTypes.h"
#include "platform/crypto/CPinPrompt.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>
class CDesktopNotifier;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;

class CMonitorDlg : public QDialog {
    Q_OBJECT

public:
    // The notification-area record of the last balloon, as it was filled.
    struct BalloonRecord {
        UINT uFlags = 0;
        std::string szInfo;
        UINT uTimeout = 0;
        std::string szInfoTitle;
        DWORD dwInfoFlags = 0;
    };

    static constexpr UINT kBalloonTimeout = 15000; // milliseconds
    static constexpr std::size_t kMaxBalloonTitle = 63;
    static constexpr UINT NIF_INFO = 0x10;
    static constexpr DWORD NIIF_WARNING = 2;
    static constexpr DWORD NIIF_USER = 4;
    static constexpr char kNotSignedTitle[] = "Document not signed";
    static constexpr char kNotSignedText[] =
        "The configured signature is not installed on your system.";
    static constexpr char kPinCancelledText[] =
        "No PIN was given for the signing key, so the document was delivered unsigned.";
    static constexpr char kNoTimestampText[] =
        "No timestamp could be had, so the document was delivered unsigned: ";
    static constexpr char kNotDeliveredTitle[] = "Document not delivered";
    static constexpr char kRefusedTitle[] = "Print job refused";
    static constexpr char kAttachmentName[] = "attach.pdf";
    static constexpr char kNotSavedText[] =
        "The settings could not be saved. Check that your configuration folder is "
        "writable, then try again.";

    // Mouse messages of the tray icon's callback.
    static constexpr LONG_PTR WM_LBUTTONDBLCLK = 0x203;
    static constexpr LONG_PTR WM_RBUTTONDOWN = 0x204;
    static constexpr char kBrowseTitle[] = "Save Directory";

    // Runs the folder browser: `title`, opened on `startDir`. Returns the
    // chosen directory, or an empty string when the user cancelled.
    using FolderBrowser = std::function<QString(const QString& title, const QString& startDir)>;
    // Shows a directory to the user (by default in the desktop's file manager).
    using FolderOpener = std::function<void(const QString& folder)>;
    static constexpr char kSavedTitle[] = "Document saved";

    explicit CMonitorDlg(QWidget* parent = nullptr);
    ~CMonitorDlg() override;

    // The tray icon's callback: `lParam` is the mouse message. A double-click
    // shows the dialog; a right-click opens the tray menu at the cursor and
    // carries out the chosen command. Returns 1.
    LONG_PTR OnTrayNotify(ULONG_PTR wParam, LONG_PTR lParam);
    // Carries out tray menu command `id`; false for a number it does not know.
    bool OnCommand(UINT id);
    void OnConfiguration();
    // Removes the tray icon for the rest of the run.
    void OnHideTrayIcon();
    // Opens the stored save directory.
    void OnOpenSaveFolder();

    // Reloads the settings and the certificate list into the controls.
    void RefreshDialog();
    // Enables the save directory and "?" exactly when "Send to e-mail" is
    // not checked.
    void OnDestinationChanged();
    // Lets the user pick the save directory; the choice goes into
    // m_strSaveDir and the edit box only, not into the store.
    void BrowseSaveDir();
    // "&Save": stores the settings and hides the dialog. When the store
    // refuses a value, a message says so and the dialog stays open with what
    // the user entered, so nothing is taken as saved that was not.
    void OnOK();

    // Moves the members into the controls (false) or the controls into the
    // members (true).
    void UpdateData(bool bSaveAndValidate);

    // The control with dialog id `id` (IDOK, IDC_...), or null.
    QWidget* GetDlgItem(UINT id) const;
    const std::vector<std::string>& CertNames() const { return m_certNames; }

    // Replaces the folder browser (by default the desktop's directory chooser).
    void SetFolderBrowser(FolderBrowser browser) { m_folderBrowser = std::move(browser); }
    // Replaces how "Open save folder" shows the directory.
    void SetFolderOpener(FolderOpener opener) { m_folderOpener = std::move(opener); }
    // Sends balloons to the desktop's notification service while it is
    // there; null: the tray only. Not owned.
    void SetNotifier(CDesktopNotifier* notifier) { m_pNotifier = notifier; }

    // Handles one job: `pszPath` is the NUL-terminated job file path as
    // received; it is valid only during the call. Runs on the program's only
    // thread; no notification is accepted until it returns. Never throws.
    // Returns 0.
    virtual LONG_PTR OnJobReceived(ULONG_PTR wParam, const char* pszPath);

    // Makes the job directory when missing and repairs what an earlier run
    // left there: job files whose signing was cut off get their printed
    // length back, and unfinished files whose writer has gone are removed.
    // False with `why` when the job directory cannot be used.
    bool RecoverJobs(std::string& why);
    // Delivers every finished job file in the job directory, oldest first.
    void DeliverWaitingJobs();

    // Reads "CertificateName", "SendEmail", "SaveDir", "SignatureFormat" and
    // "TimestampUrl" into the members.
    void LoadSettings();

    // Signs the file at `path` in place with the certificate whose display
    // name equals m_strCertificateName byte for byte (the first such one), or
    // else whose "sha256:" fingerprint or pkcs11: URI it holds; without one,
    // raises the "Document not signed" balloon and returns.
    // Signing failures arrive as exceptions.
    void SignJob(const std::string& path);
    // Copies the file at `path` into m_strSaveDir as the next N.pdf. Throws
    // CInvalidArgException when no save directory is set and CFileException
    // when no complete copy could be made. Takes the progress window down.
    void SaveJob(const std::string& path);
    // Hands the file at `path` to the mail program as "attach.pdf". TRUE when
    // the mail program took it or the user cancelled; FALSE when the mail
    // module or one of its functions is missing, or logon or sending failed.
    // Takes the progress window down before the compose window opens.
    BOOL MailJob(const std::string& path);
    void ShowNotSignedBalloon();

    // The tray icon shown for this dialog (uID 1), or null when there is none.
    // The dialog's Qt object tree owns it.
    QSystemTrayIcon* TrayIcon() const { return m_pTrayIcon; }
    // Takes `trayIcon` as this dialog's icon and routes its clicks to
    // OnTrayNotify.
    void SetTrayIcon(QSystemTrayIcon* trayIcon);

    CProgressWnd& ProgressWnd() { return m_progressWnd; }
    const BalloonRecord& LastBalloon() const { return m_balloon; }

    // The mail module's name ("mapi32.dll"); a test may name another module.
    void SetMailModule(std::string name) { m_strMailModule = std::move(name); }

    // Settings (LoadSettings fills them; the settings dialog edits them).
    std::string m_strCertificateName;
    DWORD m_nSendEmail = 1;
    std::string m_strSaveDir;
    CSignPDF::Format m_signatureFormat = CSignPDF::kDefaultFormat;
    std::string m_strTimestampUrl;

signals:
    void BalloonRaised(const QString& title, const QString& text);
    void BalloonShown(const QString& title, const QString& text);

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void HandleJob(const CJobFile& job);
    void RefuseJob(const CJobFile::Refusal& refusal);
    // Copies the regular file open as `fd` into m_strSaveDir (see SaveJob).
    void SaveJobFrom(int fd);
    // Moves the job into the kept folder (or, when even that fails, leaves it
    // where it is) and says where in a "Document not delivered" balloon.
    void KeepJob(const CJobFile& job, const std::string& reason);
    // `detail` is added for the notification service only (the balloons keep
    // their texts).
    void ShowBalloon(const std::string& title, const std::string& text, DWORD infoFlags,
                     const std::string& detail = {});

    QSystemTrayIcon* m_pTrayIcon = nullptr;
    QLabel* m_staticIcon = nullptr;
    QRadioButton* m_radioSendEmail = nullptr;
    QRadioButton* m_radioSaveToDisk = nullptr;
    QLineEdit* m_editSaveDir = nullptr;
    QPushButton* m_buttonBrowse = nullptr;
    QComboBox* m_comboCert = nullptr;
    QComboBox* m_comboFormat = nullptr;
    QLineEdit* m_editTimestampUrl = nullptr;
    QPushButton* m_buttonSave = nullptr;
    std::vector<std::string> m_certNames;
    std::vector<std::string> m_certSelections; // what "CertificateName" stores for each
    FolderBrowser m_folderBrowser;
    FolderOpener m_folderOpener;
    CDesktopNotifier* m_pNotifier = nullptr;
    std::string m_strJobName;    // the job being handled, for the log and notifications
    std::string m_strSignedWith; // the certificate that signed it, empty when unsigned
    CProgressWnd m_progressWnd;
    BalloonRecord m_balloon;
    std::string m_strMailModule = "mapi32.dll";
    CPinPrompt::Prompt m_previousPrompt;
    // Job files left in the job directory after a failed delivery, by file
    // identity (device, inode): not tried again in this run.
    std::set<std::pair<dev_t, ino_t>> m_leftInPlace;
};
