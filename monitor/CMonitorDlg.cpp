/*
 * The monitor's settings dialog and job handler in one object: a modeless dialog, hidden until
 * opened from the tray, that edits the destination, save directory, certificate, signature format
 * and timestamp server. Settings are reread with LoadSettings before each job, each tray menu and
 * each refresh, and written by OnOK. A received path goes through CJobFile::Open. HandleJob then
 * marks the file, signs it through its descriptor path, restores its length when signing fails,
 * and mails or saves it. What cannot be delivered is moved to the kept documents directory, or is
 * left in place and remembered in m_leftInPlace. Messages go to the desktop notifier when there is
 * one, or else to the tray balloon.
 */
#include "monitor/CMonitorDlg.h"

#include "jobs/CJobDirectory.h"
#include "jobs/CJobPlaces.h"
#include "monitor/CDesktopNotifier.h"
#include "monitor/CJobFile.h"
#include "monitor/CMonitorLog.h"
#include "monitor/CMonitorSettings.h"
#include "monitor/CPinDialog.h"
#include "monitor/NumberedFile.h"
#include "monitor/Resources.h"
#include "pdfsign/CPDFException.h"
#include "pdfsign/CSignPDF.h"
#include "platform/CFileException.h"
#include "platform/CInvalidArgException.h"
#include "platform/LoadedModule.h"
#include "platform/PrivateDirectory.h"
#include "platform/SimpleMapi.h"
#include "platform/UniqueFd.h"
#include "platform/crypto/CCertificateSources.h"
#include "platform/crypto/CertificateSelection.h"
#include "platform/crypto/CryptoErrorText.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

constexpr char kDialogCaption[] = "VardMonitor";

// The desktop's directory chooser: directories only, no new folders.
QString RunDirectoryChooser(const QString& title, const QString& startDir) {
    return QFileDialog::getExistingDirectory(nullptr, title, startDir,
                                             QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
}

void OpenInFileManager(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// The folder part of a path ("/a/b/3.pdf" -> "/a/b").
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // "/a/b/3.pdf" gives "/a/b". "/3.pdf" has its slash at 0, and max(0, 1) keeps "/". A name with
    // no slash gives ".".
    return slash == std::string::npos ? std::string(".")
                                      : path.substr(0, std::max<std::size_t>(slash, 1));
}

} // namespace

CMonitorDlg::CMonitorDlg(QWidget* parent)
    : QDialog(parent), m_folderBrowser(RunDirectoryChooser), m_folderOpener(OpenInFileManager) {
    // A caption and nothing else: no close box, no system menu. A window of
    // its own, so it shows in the task bar while it is visible.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString::fromLatin1(kDialogCaption));
    setWindowIcon(LoadResourceIcon(IDR_MAINFRAME));
    CreateControls();
    // This pushes the members' initial values into the controls; OnDestinationChanged then enables
    // the directory row to match the checked radio button.
    UpdateData(false);
    OnDestinationChanged();
    // Modeless and hidden until the user opens it from the tray.
    setModal(false);
    hide();
    // Keys on a token ask for their PIN while a job is signed.
    m_previousPrompt = CPinPrompt::Set([this](const PinRequest& request, CSecret& pin) {
        return CPinDialog::Ask(request, pin, this);
    });
}

// Template 102 laid out by Qt: the icon to the left of the two groups, the
// directory row indented under the radio labels, "&Save" centred below. The
// template's widths (in dialog units: a quarter of the font's average
// character width) become minimum widths, so the dialog follows the
// platform's font.
void CMonitorDlg::CreateControls() {
    const int charWidth = fontMetrics().averageCharWidth();
    // For example, with an average character width of 8 pixels, 198 units become 198 * 8 / 4 = 396
    // pixels.
    auto dluX = [charWidth](int units) { return units * charWidth / 4; };

    m_staticIcon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_staticIcon->setPixmap(LoadResourceIcon(IDR_MAINFRAME).pixmap(iconSize, iconSize));
    m_staticIcon->setFixedSize(iconSize, iconSize);

    auto* destiny = new QGroupBox(QStringLiteral("Destiny"), this);
    m_radioSendEmail = new QRadioButton(QStringLiteral("Send to e-mail"), destiny);
    m_radioSaveToDisk = new QRadioButton(QStringLiteral("Save to disk"), destiny);
    m_editSaveDir = new QLineEdit(destiny);
    m_editSaveDir->setMinimumWidth(dluX(198));
    m_buttonBrowse = new QPushButton(QStringLiteral("?"), destiny);
    m_buttonBrowse->setToolTip(QString::fromLatin1(kBrowseTitle));
    const int rowHeight = m_editSaveDir->sizeHint().height();
    // The button is as tall as the edit's row and at least as wide, growing to 17 units when that
    // is wider.
    m_buttonBrowse->setFixedSize(std::max(rowHeight, dluX(17)), rowHeight);
    m_buttonBrowse->setAutoDefault(false);

    // The indicator's width plus its label spacing lines the edit up with the text of the radio
    // labels.
    const int radioIndent =
        style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, m_radioSaveToDisk) +
        style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, m_radioSaveToDisk);
    auto* directoryRow = new QHBoxLayout;
    directoryRow->addSpacing(radioIndent);
    directoryRow->addWidget(m_editSaveDir, 1);
    directoryRow->addWidget(m_buttonBrowse);
    auto* destinyLayout = new QVBoxLayout(destiny);
    destinyLayout->addWidget(m_radioSendEmail);
    destinyLayout->addWidget(m_radioSaveToDisk);
    destinyLayout->addLayout(directoryRow);

    auto* sign = new QGroupBox(QStringLiteral("Digitally sign file"), this);
    auto* certLabel = new QLabel(QStringLiteral("Sign with certificate:"), sign);
    m_comboCert = new QComboBox(sign);
    // Long names must not widen the dialog; the list shows them in full.
    m_comboCert->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_comboCert->setMinimumContentsLength(20);
    m_comboCert->setMinimumWidth(dluX(157));
    m_comboFormat = new QComboBox(sign);
    for (auto format : {CSignPDF::Format::Pkcs7Sha1, CSignPDF::Format::Pkcs7Detached,
                        CSignPDF::Format::CadesDetached})
        m_comboFormat->addItem(QString::fromLatin1(CSignPDF::FormatName(format)));
    m_editTimestampUrl = new QLineEdit(sign);
    m_editTimestampUrl->setPlaceholderText(QStringLiteral("none"));
    auto* signLayout = new QGridLayout(sign);
    signLayout->addWidget(certLabel, 0, 0);
    signLayout->addWidget(m_comboCert, 0, 1);
    signLayout->addWidget(new QLabel(QStringLiteral("Signature format:"), sign), 1, 0);
    signLayout->addWidget(m_comboFormat, 1, 1);
    signLayout->addWidget(new QLabel(QStringLiteral("Timestamp server:"), sign), 2, 0);
    signLayout->addWidget(m_editTimestampUrl, 2, 1);
    signLayout->setColumnStretch(1, 1);

    m_buttonSave = new QPushButton(QStringLiteral("&Save"), this);
    m_buttonSave->setDefault(true);
    m_buttonSave->setMinimumWidth(dluX(50));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_buttonSave);
    buttonRow->addStretch(1);

    auto* iconColumn = new QVBoxLayout;
    // Level with the destination buttons.
    iconColumn->addSpacing(m_radioSendEmail->sizeHint().height());
    iconColumn->addWidget(m_staticIcon);
    iconColumn->addStretch(1);

    auto* groups = new QVBoxLayout;
    groups->addWidget(destiny);
    groups->addWidget(sign);
    groups->addLayout(buttonRow);

    auto* top = new QHBoxLayout(this);
    top->addLayout(iconColumn);
    top->addSpacing(dluX(12));
    top->addLayout(groups, 1);
    // A modal frame: the size is the layout's.
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_radioSendEmail, &QRadioButton::toggled, this, [this] { OnDestinationChanged(); });
    connect(m_buttonBrowse, &QPushButton::clicked, this, [this] { BrowseSaveDir(); });
    connect(m_buttonSave, &QPushButton::clicked, this, &CMonitorDlg::accept);
}

QWidget* CMonitorDlg::GetDlgItem(UINT id) const {
    switch (id) {
    case IDOK:
        return m_buttonSave;
    case IDC_CERTIFICATE:
        return m_comboCert;
    case IDC_ICON:
        return m_staticIcon;
    case IDC_SEND_EMAIL:
        return m_radioSendEmail;
    case IDC_SAVE_TO_DISK:
        return m_radioSaveToDisk;
    case IDC_SAVE_DIR:
        return m_editSaveDir;
    case IDC_BROWSE:
        return m_buttonBrowse;
    case IDC_SIGNATURE_FORMAT:
        return m_comboFormat;
    case IDC_TIMESTAMP_URL:
        return m_editTimestampUrl;
    default:
        return nullptr;
    }
}

void CMonitorDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_strSaveDir = m_editSaveDir->text().toStdString();
        // An empty combo reports -1, which is clamped to the first item. The index is cast
        // straight to the format, relying on the items having been added in the order Pkcs7Sha1,
        // Pkcs7Detached, CadesDetached.
        m_signatureFormat =
            static_cast<CSignPDF::Format>(std::max(0, m_comboFormat->currentIndex()));
        m_strTimestampUrl = m_editTimestampUrl->text().trimmed().toStdString();
        // When neither button is checked, m_nSendEmail keeps its loaded value.
        if (m_radioSendEmail->isChecked())
            m_nSendEmail = CMonitorSettings::kSendByEmail;
        else if (m_radioSaveToDisk->isChecked())
            m_nSendEmail = CMonitorSettings::kSaveToDisk;
        return;
    }
    m_editSaveDir->setText(QString::fromStdString(m_strSaveDir));
    m_comboFormat->setCurrentIndex(static_cast<int>(m_signatureFormat));
    m_editTimestampUrl->setText(QString::fromStdString(m_strTimestampUrl));
    // Jobs go to the mail program only for 0; any other stored number saves
    // to disk, and the dialog shows it so.
    if (m_nSendEmail == CMonitorSettings::kSendByEmail)
        m_radioSendEmail->setChecked(true);
    else
        m_radioSaveToDisk->setChecked(true);
}

void CMonitorDlg::SetTrayIcon(QSystemTrayIcon* trayIcon) {
    m_pTrayIcon = trayIcon;
    if (!trayIcon)
        return;
    // Only double clicks and context requests are forwarded, translated into the mouse messages
    // OnTrayNotify tests for; a single click does nothing.
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    OnTrayNotify(0, WM_LBUTTONDBLCLK);
                else if (reason == QSystemTrayIcon::Context)
                    OnTrayNotify(0, WM_RBUTTONDOWN);
            });
}

LONG_PTR CMonitorDlg::OnTrayNotify(ULONG_PTR /*wParam*/, LONG_PTR lParam) {
    if (lParam == WM_LBUTTONDBLCLK) {
        OnConfiguration();
    } else if (lParam == WM_RBUTTONDOWN) {
        std::unique_ptr<QMenu> menu = LoadResourceMenu(IDR_TRAYMENU, this);
        if (menu) {
            // The stored settings are read first, so "Open save folder" follows the saved
            // directory, not an unsaved edit in the dialog.
            LoadSettings();
            for (QAction* action : menu->actions()) {
                if (action->data().toUInt() == ID_OPEN_SAVE_FOLDER)
                    action->setEnabled(!m_strSaveDir.empty());
            }
            // A Qt popup closes by itself when the user clicks elsewhere.
            QAction* chosen = menu->exec(QCursor::pos());
            // Each menu action carries its command id in data(). A menu dismissed without a choice
            // returns null.
            if (chosen)
                OnCommand(chosen->data().toUInt());
        }
    }
    // Returns 1 for every message.
    return 1;
}

bool CMonitorDlg::OnCommand(UINT id) {
    switch (id) {
    case ID_CONFIGURATION:
        OnConfiguration();
        return true;
    case ID_HIDE_TRAY_ICON:
        OnHideTrayIcon();
        return true;
    case ID_OPEN_SAVE_FOLDER:
        OnOpenSaveFolder();
        return true;
    case ID_APP_EXIT:
        CMonitorLog::Line("quit from the tray menu");
        QApplication::quit();
        return true;
    default:
        return false;
    }
}

void CMonitorDlg::OnConfiguration() {
    show();
    raise();
    activateWindow();
}

void CMonitorDlg::OnHideTrayIcon() {
    if (!m_pTrayIcon)
        return;
    // The member is cleared before hiding, so ShowBalloon stops falling back to this icon at once.
    QSystemTrayIcon* trayIcon = m_pTrayIcon;
    m_pTrayIcon = nullptr;
    trayIcon->hide();
    // We may be inside the icon's own click signal (its menu): it goes once
    // that has returned.
    trayIcon->deleteLater();
}

void CMonitorDlg::OnOpenSaveFolder() {
    LoadSettings();
    if (m_strSaveDir.empty()) {
        CMonitorLog::Line("no save directory is set: there is no folder to open");
        return;
    }
    if (m_folderOpener)
        m_folderOpener(QString::fromStdString(m_strSaveDir));
}

void CMonitorDlg::RefreshDialog() {
    LoadSettings();
    m_certNames.clear();
    m_comboCert->clear();
    int selected = -1;
    {
        CSignPDF signer;
        signer.EnumCertificates(m_certNames);
        // SelectCertificate and Selections read each certificate's id through this accessor, by
        // its index in m_certNames.
        auto idAt = [&signer](std::size_t i) -> const CERT_ID& { return signer.CertId(i); };
        // The one that signs is the one shown: of several with the stored
        // name, the first. An empty setting means "none chosen", as for
        // signing.
        selected = vardeo::crypto::SelectCertificate(m_certNames, idAt, m_strCertificateName);
        // m_certSelections runs parallel to the combo's items; OnOK stores the entry at the
        // selected index.
        m_certSelections = vardeo::crypto::Selections(m_certNames, idAt);
    }
    for (const std::string& name : m_certNames)
        m_comboCert->addItem(QString::fromStdString(name));
    // With no stored certificate found, -1 leaves the combo showing no selection.
    m_comboCert->setCurrentIndex(selected);
    UpdateData(false);
    OnDestinationChanged();
}

void CMonitorDlg::OnDestinationChanged() {
    // Anything other than e-mail counts as disk, matching UpdateData, which checks Save to disk
    // for every stored number but 0.
    const bool toDisk = !m_radioSendEmail->isChecked();
    m_editSaveDir->setEnabled(toDisk);
    m_buttonBrowse->setEnabled(toDisk);
}

void CMonitorDlg::BrowseSaveDir() {
    const QString chosen =
        m_folderBrowser(QString::fromLatin1(kBrowseTitle), QString::fromStdString(m_strSaveDir));
    // A cancelled chooser returns an empty string and leaves both the member and the edit
    // unchanged.
    if (chosen.isEmpty())
        return;
    m_strSaveDir = chosen.toStdString();
    m_editSaveDir->setText(chosen);
}

void CMonitorDlg::OnOK() {
    UpdateData(true);
    // Each write is made before its result is combined with saved, so a failed write never skips
    // the ones after it.
    bool saved = CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, m_nSendEmail);
    saved = CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, m_strSaveDir) && saved;
    saved = CMonitorSettings::WriteString(CMonitorSettings::kSignatureFormat,
                                          CSignPDF::FormatName(m_signatureFormat)) &&
            saved;
    saved =
        CMonitorSettings::WriteString(CMonitorSettings::kTimestampUrl, m_strTimestampUrl) && saved;
    const int selected = m_comboCert->currentIndex();
    // The certificate is written only when a listed one is selected; otherwise the stored name
    // stays as it was.
    if (selected >= 0 && static_cast<std::size_t>(selected) < m_certSelections.size())
        saved = CMonitorSettings::WriteString(CMonitorSettings::kCertificateName,
                                              m_certSelections[selected]) &&
                saved;
    // On failure the dialog stays open, with the user's edits kept.
    if (!saved) {
        QMessageBox::warning(this, windowTitle(), kNotSavedText);
        return;
    }
    hide();
}

void CMonitorDlg::accept() {
    OnOK();
}

// Only the program's own show() and hide() refresh: a window manager that
// unmaps the dialog (another workspace) must not throw away what the user
// is typing.
void CMonitorDlg::showEvent(QShowEvent* event) {
    // Refreshing on show reloads the stored settings and the certificate list; refreshing on hide
    // discards edits that were not saved.
    if (!event->spontaneous())
        RefreshDialog();
    QDialog::showEvent(event);
}

void CMonitorDlg::hideEvent(QHideEvent* event) {
    if (!event->spontaneous())
        RefreshDialog();
    QDialog::hideEvent(event);
}

// The dialog lives as long as the program: closing it only hides it.
void CMonitorDlg::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window from closing, so the object and its PIN prompt live on.
    event->ignore();
    hide();
}

CMonitorDlg::~CMonitorDlg() {
    // Restores the PIN prompt that was in place before this dialog set its own.
    CPinPrompt::Set(std::move(m_previousPrompt));
}

LONG_PTR CMonitorDlg::OnJobReceived(ULONG_PTR /*wParam*/, const char* pszPath) {
    try {
        CJobFile::Refusal refusal;
        // A null path is read as empty and refused as not absolute.
        std::unique_ptr<CJobFile> job = CJobFile::Open(pszPath, refusal);
        if (job)
            HandleJob(*job);
        else
            RefuseJob(refusal);
    } catch (...) {
        // HandleJob keeps what it cannot deliver; what is left here (out of
        // memory while keeping) must not stop the listener.
    }
    // The progress window is removed on every path, including a swallowed exception.
    m_progressWnd.DestroyWindow();
    return 0;
}

bool CMonitorDlg::RecoverJobs(std::string& why) {
    std::unique_ptr<CJobDirectory> jobs =
        CJobDirectory::Open(CJobPlaces::ForCurrentUser().JobDir(), true, why);
    if (!jobs)
        return false;
    jobs->RestoreInterrupted();
    jobs->RemoveAbandoned();
    return true;
}

void CMonitorDlg::DeliverWaitingJobs() {
    std::string why;
    std::shared_ptr<const CJobDirectory> jobs =
        CJobDirectory::Open(CJobPlaces::ForCurrentUser().JobDir(), false, why);
    if (!jobs)
        return;
    // Each job directory name is taken through OpenIn, so it meets the same checks as a received
    // path.
    for (const std::string& name : jobs->FinishedJobs()) {
        CJobFile::Refusal refusal;
        std::unique_ptr<CJobFile> job = CJobFile::OpenIn(jobs, name, refusal);
        // Refusals are skipped silently here. Jobs left in place by KeepJob are skipped by
        // identity, so they are not retried and reported again during this run.
        if (!job || m_leftInPlace.count(job->Identity()))
            continue;
        // An exception from one job is swallowed, so the remaining jobs are still delivered.
        try {
            HandleJob(*job);
        } catch (...) {
        }
        m_progressWnd.DestroyWindow();
    }
}

// Logs every refusal except a job file that is gone, and shows a balloon only when the path names
// an existing file of this user.
void CMonitorDlg::RefuseJob(const CJobFile::Refusal& refusal) {
    // A job file that is gone was delivered from the job directory already.
    if (refusal.gone)
        return;
    CMonitorLog::Line("refused a notification: " + refusal.why);
    if (refusal.fileOfUser)
        ShowBalloon(kRefusedTitle, refusal.why + ". It was left as it is.", NIIF_WARNING);
}

void CMonitorDlg::HandleJob(const CJobFile& job) {
    m_strJobName = job.Name();
    // Cleared so that a job delivered without signing is reported as unsigned, not with the
    // previous job's certificate.
    m_strSignedWith.clear();
    CMonitorLog::Line("job " + m_strJobName + " received");
    m_progressWnd.Create();
    // Settings are read for each job, so a saved change applies to the next job without a restart.
    LoadSettings();
    // The very file that passed the checks, whatever its name holds meanwhile.
    const std::string path = job.DescriptorPath();

    try {
        // The mark goes down before signing starts, so an interrupted signing can be undone at the
        // next start; its result is not checked.
        job.MarkSigning();
        SignJob(path);
    } catch (const CPDFException& e) {
        // Whatever the signer appended before it failed is cut off again, so
        // the kept document is the one that was printed.
        job.RestoreLength();
        // In these two cases the failure is only reported, and control falls through to delivering
        // the restored, unsigned document.
        if (e.m_dwError == SCARD_W_CANCELLED_BY_USER) {
            // The user chose not to give the PIN: delivered unsigned, as for
            // a certificate that is not installed.
            CMonitorLog::Line("job " + m_strJobName + " not signed: no PIN was given");
            ShowBalloon(kNotSignedTitle, kPinCancelledText, NIIF_USER,
                        "Document: " + m_strJobName + ".");
        } else if (e.m_dwError == TRUST_E_TIME_STAMP) {
            // A timestamp server that is down must not hold documents back.
            CMonitorLog::Line("job " + m_strJobName + " delivered unsigned: " + e.GetMessage());
            ShowBalloon(kNotSignedTitle, kNoTimestampText + e.GetMessage(), NIIF_USER,
                        "Document: " + m_strJobName + ".");
        } else {
            m_progressWnd.DestroyWindow();
            // With an error code of 0 the reason reads just "The document could not be signed."
            KeepJob(job, "The document could not be signed" +
                             (e.m_dwError ? ": " + vardeo::crypto::CryptoErrorText(e.m_dwError)
                                          : std::string()) +
                             ".");
            return;
        }
    } catch (...) {
        job.RestoreLength();
        m_progressWnd.DestroyWindow();
        KeepJob(job, "The document could not be signed.");
        return;
    }

    std::string failure;
    // Only kSendByEmail mails the document; any other stored number saves it.
    if (m_nSendEmail == CMonitorSettings::kSendByEmail) {
        BOOL mailed = FALSE;
        try {
            // The mail module copies the file by name: ours, in the private
            // job directory.
            mailed = MailJob(job.Path());
        } catch (...) {
        }
        if (!mailed)
            failure = "The mail program could not take the document.";
        else
            CMonitorLog::Line("job " + m_strJobName + " handed to the mail program");
    } else {
        try {
            // An empty directory is thrown here so that it is reported as "No save directory is
            // set." rather than as a failure to save.
            if (m_strSaveDir.empty())
                throw CInvalidArgException("no save directory is set");
            SaveJobFrom(job.Fd());
        } catch (const CInvalidArgException&) {
            failure = "No save directory is set.";
        } catch (...) {
            failure = "It could not be saved in " + m_strSaveDir + ".";
        }
    }
    m_progressWnd.DestroyWindow();

    // The job file is removed only once it has been delivered; otherwise KeepJob moves it or
    // leaves it in place.
    if (failure.empty())
        job.Delete();
    else
        KeepJob(job, failure);
}

// Copies the stored settings into the members. An unknown signature format name falls back to the
// default and is logged, and the certificate sources are configured again on every load.
void CMonitorDlg::LoadSettings() {
    CMonitorSettings settings = CMonitorSettings::Load();
    m_strCertificateName = settings.m_strCertificateName;
    m_nSendEmail = settings.m_nSendEmail;
    m_strSaveDir = settings.m_strSaveDir;
    m_strTimestampUrl = settings.m_strTimestampUrl;
    if (!CSignPDF::ParseFormat(settings.m_strSignatureFormat, m_signatureFormat)) {
        m_signatureFormat = CSignPDF::kDefaultFormat;
        CMonitorLog::Line(std::string(CMonitorSettings::kSignatureFormat) + " \"" +
                          settings.m_strSignatureFormat + "\" is not known; signing as " +
                          CSignPDF::FormatName(m_signatureFormat));
    }
    CCertificateSources::Configure(settings.m_strNssDatabase, settings.m_strPkcs11Modules);
}

// Signs in place through `path` when the configured certificate is found. Otherwise it logs and
// shows a balloon and returns normally, so the job is delivered unsigned. A signer failure is
// thrown to HandleJob.
void CMonitorDlg::SignJob(const std::string& path) {
    CSignPDF signer;
    std::vector<std::string> names;
    signer.EnumCertificates(names);
    // An empty setting means "no certificate chosen", even if some
    // certificate should have an empty display name.
    // The setting may also hold a certificate's fingerprint or pkcs11: URI,
    // which keeps two certificates of one name apart.
    const int index = vardeo::crypto::SelectCertificate(
        names, [&signer](std::size_t i) -> const CERT_ID& { return signer.CertId(i); },
        m_strCertificateName);
    if (index >= 0) {
        signer.SetFormat(m_signatureFormat);
        // Only formats other than Pkcs7Sha1 take a timestamp URL; with Pkcs7Sha1 a configured URL
        // is only logged.
        if (m_signatureFormat != CSignPDF::Format::Pkcs7Sha1)
            signer.SetTimestampUrl(m_strTimestampUrl);
        else if (!m_strTimestampUrl.empty())
            CMonitorLog::Line(std::string(CMonitorSettings::kTimestampUrl) +
                              " is set, but adbe.pkcs7.sha1 signatures carry no timestamp");
        signer.SignFile(index, path.c_str());
        // Set only after SignFile returns, so a signing that throws leaves the job reported as
        // unsigned.
        m_strSignedWith = names[size_t(index)];
        CMonitorLog::Line("job " + m_strJobName + " signed with the certificate \"" +
                          m_strSignedWith + "\"");
        return;
    }
    CMonitorLog::Line("job " + m_strJobName + " not signed: " +
                      (m_strCertificateName.empty()
                           ? std::string("no certificate is chosen")
                           : "no certificate \"" + m_strCertificateName + "\" is installed"));
    ShowNotSignedBalloon();
}

void CMonitorDlg::SaveJob(const std::string& path) {
    if (m_strSaveDir.empty())
        throw CInvalidArgException("no save directory is set");
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO from blocking the open; SaveJobFrom
    // then rejects anything that is not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        throw CFileException::FromErrno(errno, path, "open");
    SaveJobFrom(fd.Get());
}

void CMonitorDlg::SaveJobFrom(int fd) {
    if (m_strSaveDir.empty())
        throw CInvalidArgException("no save directory is set");
    // The trailing slash is added to the member itself, so CopyToNumberedFile receives a directory
    // prefix.
    if (m_strSaveDir.back() != '/')
        m_strSaveDir += '/';
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw CFileException(CFileException::invalidFile, EINVAL, m_strSaveDir);
    const std::string saved = CopyToNumberedFile(fd, m_strSaveDir);
    m_progressWnd.DestroyWindow();
    CMonitorLog::Line("job " + m_strJobName + " saved as " + saved);
    // The notification offers "Open folder" on the saved file's folder, given by FolderOf.
    if (m_pNotifier)
        m_pNotifier->Notify(
            QString::fromLatin1(kSavedTitle),
            QString::fromStdString("Saved as " + saved +
                                   (m_strSignedWith.empty()
                                        ? std::string(", unsigned.")
                                        : ", signed with \"" + m_strSignedWith + "\".")),
            CDesktopNotifier::Urgency::Low, QString::fromStdString(FolderOf(saved)));
}

BOOL CMonitorDlg::MailJob(const std::string& path) {
    LoadedModule module(m_strMailModule.c_str());
    auto logon = module.Proc<LPMAPILOGON>("MAPILogon");
    auto sendMail = module.Proc<LPMAPISENDMAIL>("MAPISendMail");
    auto logoff = module.Proc<LPMAPILOGOFF>("MAPILogoff");
    // All three entry points are needed; if any one is missing, nothing is called and the mail
    // counts as failed.
    if (!logon || !sendMail || !logoff) {
        m_progressWnd.DestroyWindow();
        return FALSE;
    }

    LHANDLE session = 0;
    // MAPI_LOGON_UI lets the mail program ask the user to log on.
    if (logon(0, nullptr, nullptr, MAPI_LOGON_UI, 0, &session) != SUCCESS_SUCCESS) {
        m_progressWnd.DestroyWindow();
        return FALSE;
    }
    // Off the screen before the mail program's window opens.
    m_progressWnd.DestroyWindow();

    std::string pathName = path;
    // The attachment is offered under kAttachmentName, not under the job file's name.
    std::string fileName = kAttachmentName;
    MapiFileDesc file{};
    file.nPosition = 0xFFFFFFFFu; // not placed in the text
    // The MAPI fields take non-const char pointers, so they point into local copies that outlive
    // the sendMail call.
    file.lpszPathName = pathName.data();
    file.lpszFileName = fileName.data();
    MapiMessage message{};
    message.nFileCount = 1;
    message.lpFiles = &file;

    ULONG result = sendMail(session, 0, &message, MAPI_DIALOG, 0);
    // Logoff runs whatever sendMail returned.
    logoff(session, 0, 0, 0);
    // A mail the user cancels in the mail program counts as taken, so HandleJob then deletes the
    // job file.
    return (result == SUCCESS_SUCCESS || result == MAPI_USER_ABORT) ? TRUE : FALSE;
}

void CMonitorDlg::ShowNotSignedBalloon() {
    // For example: "Configured: "X". Document: 00000012.pdf." When no job name is set, the
    // document part is left out.
    ShowBalloon(kNotSignedTitle, kNotSignedText, NIIF_USER,
                (m_strCertificateName.empty() ? std::string("No certificate is chosen.")
                                              : "Configured: \"" + m_strCertificateName + "\".") +
                    (m_strJobName.empty() ? std::string() : " Document: " + m_strJobName + "."));
}

void CMonitorDlg::KeepJob(const CJobFile& job, const std::string& reason) {
    std::string where, why;
    const std::string keptDir = CJobPlaces::KeptDocumentsDir();
    UniqueFd kept = vardeo::OpenPrivateDirectory(keptDir, true, why);
    if (kept.Valid()) {
        // `where` is set only when the move succeeds; a CException leaves it empty, and the file
        // stays in the job directory.
        try {
            where = MoveToNumberedFile(job.DirectoryFd(), job.Name(), kept.Get(), keptDir + "/");
        } catch (const CException&) {
        }
    }
    // The signing mark is dropped whether the file was moved or left in place.
    job.Forget();
    if (where.empty()) {
        where = job.Path(); // it stays where the port monitor put it
        // Remembered for the rest of this run, so DeliverWaitingJobs does not take the file again.
        m_leftInPlace.insert(job.Identity());
    }
    CMonitorLog::Line("job " + job.Name() + " kept as " + where + ": " + reason);
    ShowBalloon(kNotDeliveredTitle, reason + " It was kept as " + where + ".", NIIF_WARNING);
}

void CMonitorDlg::ShowBalloon(const std::string& title, const std::string& text, DWORD infoFlags,
                              const std::string& detail) {
    m_balloon.uFlags = NIF_INFO;
    m_balloon.szInfo = text;
    m_balloon.uTimeout = kBalloonTimeout;
    // The title is cut to kMaxBalloonTitle characters before either display uses it.
    m_balloon.szInfoTitle = title.substr(0, kMaxBalloonTitle);
    m_balloon.dwInfoFlags = infoFlags;

    const QString qTitle = QString::fromStdString(m_balloon.szInfoTitle);
    const QString qText = QString::fromStdString(m_balloon.szInfo);
    // The detail goes only into the desktop notification; the tray balloon shows the text alone.
    const QString qBody =
        detail.empty() ? qText : qText + QChar('\n') + QString::fromStdString(detail);
    // NIIF_USER maps to Normal urgency and every other flag to Critical. The tray is used only
    // when Notify returns false.
    if (m_pNotifier &&
        m_pNotifier->Notify(qTitle, qBody,
                            infoFlags == NIIF_USER ? CDesktopNotifier::Urgency::Normal
                                                   : CDesktopNotifier::Urgency::Critical)) {
        emit BalloonShown(qTitle, qText);
    } else if (m_pTrayIcon && m_pTrayIcon->isVisible()) {
        // The tray fallback runs only when the icon exists and is visible; otherwise nothing is
        // shown.
        if (infoFlags == NIIF_USER)
            m_pTrayIcon->showMessage(qTitle, qText, m_pTrayIcon->icon(), int(kBalloonTimeout));
        else
            m_pTrayIcon->showMessage(qTitle, qText, QSystemTrayIcon::Warning, int(kBalloonTimeout));
        emit BalloonShown(qTitle, qText);
    }
    // BalloonRaised is emitted on every call, even when nothing was shown; BalloonShown only when
    // something was.
    emit BalloonRaised(qTitle, qText);
}
