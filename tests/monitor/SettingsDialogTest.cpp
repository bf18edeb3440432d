// The settings dialog and the tray menu, driven as the user drives them:
// clicks and keys on the real dialog, offscreen, over the real settings store
// and certificate store of a fresh home.
#include "monitor/CMonitorSettings.h"
#include "monitor/Resources.h"
#include "platform/crypto/CertificateStore.h"
#include "tests/monitor/JobFixture.h"
#include "tests/monitor/MonitorTestApp.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs `fn` on the first popup or modal window of type W that opens while
// the returned watcher lives, from inside that window's own event loop. `fn`
// must close it.
template <typename W> std::unique_ptr<QTimer> WhenOpened(std::function<void(W*)> fn) {
    // Polls every 10 ms because a modal box or popup menu runs its own event loop, and a timer on
    // the main thread still fires inside it. So `fn` runs while the window is open. The timer
    // stops before calling `fn`, so each watcher serves one window. Destroying the returned timer
    // ends the watch.
    auto poll = std::make_unique<QTimer>();
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
        // The popup is checked first, so an open menu is found even when a modal widget is also
        // active.
        QWidget* open = QApplication::activePopupWidget();
        if (!open)
            open = QApplication::activeModalWidget();
        // A widget of type W that is not yet visible is skipped until a later tick finds it shown.
        if (auto* widget = qobject_cast<W*>(open); widget && widget->isVisible()) {
            timer->stop();
            fn(widget);
        }
    });
    poll->start(10);
    return poll;
}

class SettingsDialog : public ::testing::Test {
protected:
    // Each test gets its own dialog over the fixture's fresh home. balloonsShown counts every
    // BalloonShown signal.
    void SetUp() override {
        OffscreenApplication();
        dlg = std::make_unique<CMonitorDlg>();
        QObject::connect(dlg.get(), &CMonitorDlg::BalloonShown,
                         [this](const QString&, const QString&) { ++balloonsShown; });
    }
    // The dialog goes before the fixture's members, so it never outlives the TempHome holding its
    // store.
    void TearDown() override { dlg.reset(); }

    // An ASSERT inside a void helper returns only from the helper; the calling test goes on,
    // marked failed.
    static void Store(DWORD sendEmail, const std::string& saveDir) {
        ASSERT_TRUE(CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, sendEmail));
        ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, saveDir));
    }

    // A control of another type, or none at all, yields null through qobject_cast.
    QRadioButton* Radio(UINT id) const { return qobject_cast<QRadioButton*>(dlg->GetDlgItem(id)); }
    QLineEdit* SaveDirEdit() const {
        return qobject_cast<QLineEdit*>(dlg->GetDlgItem(IDC_SAVE_DIR));
    }
    QWidget* Browse() const { return dlg->GetDlgItem(IDC_BROWSE); }
    QComboBox* Certificates() const {
        return qobject_cast<QComboBox*>(dlg->GetDlgItem(IDC_CERTIFICATE));
    }
    // A click where the user clicks: a radio button on its indicator (the
    // button is as wide as its group, its middle may be empty space).
    void Click(UINT id) const {
        QWidget* control = dlg->GetDlgItem(id);
        QPoint at = control->rect().center();
        if (qobject_cast<QRadioButton*>(control))
            at.setX(control->height() / 2);
        QTest::mouseClick(control, Qt::LeftButton, {}, at);
    }
    void TypeSaveDir(const QString& text) const {
        // The field is cleared first, so the typed keys replace its text instead of being inserted
        // at the cursor.
        SaveDirEdit()->clear();
        QTest::keyClicks(SaveDirEdit(), text);
    }
    // A shown tray icon for the dialog.
    QSystemTrayIcon* AddTrayIcon() {
        // Parented to the dialog, the icon is deleted with the dialog at the latest.
        auto* tray = new QSystemTrayIcon(LoadResourceIcon(IDR_MAINFRAME), dlg.get());
        tray->show();
        dlg->SetTrayIcon(tray);
        return tray;
    }

    TempHome home;
    std::unique_ptr<CMonitorDlg> dlg;
    int balloonsShown = 0;
};

TEST_F(SettingsDialog, IsLaidOutAfterTheTemplate) {
    dlg->show();
    EXPECT_EQ(dlg->windowTitle(), "VardMonitor");
    const Qt::WindowFlags flags = dlg->windowFlags();
    // The frame offers neither a close button nor a window menu.
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(Radio(IDC_SEND_EMAIL)->text(), "Send to e-mail");
    EXPECT_EQ(Radio(IDC_SAVE_TO_DISK)->text(), "Save to disk");
    auto* save = qobject_cast<QPushButton*>(dlg->GetDlgItem(IDOK));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "&Save");
    EXPECT_TRUE(save->isDefault());
    EXPECT_FALSE(qobject_cast<QWidget*>(dlg->GetDlgItem(IDC_ICON))->isHidden());
    // Every label is shown whole.
    for (UINT id : {IDC_SEND_EMAIL, IDC_SAVE_TO_DISK}) {
        QWidget* radio = dlg->GetDlgItem(id);
        EXPECT_GE(radio->width(), radio->sizeHint().width()) << id;
    }
    EXPECT_GE(save->width(), save->sizeHint().width());
}

// Clicking a destination enables or disables the directory row at once, and
// "&Save" stores the destination's index and the directory.
struct DestinationCase {
    const char* what;
    DWORD stored; // before the dialog opens
    UINT clicked; // the destination the user picks
    bool rowEnabled;
    DWORD expected; // "SendEmail" after "&Save"
};

// gtest calls PrintTo to name a failing parameter, so the case's `what` text appears instead of
// raw bytes.
void PrintTo(const DestinationCase& c, std::ostream* os) {
    *os << c.what;
}

class Destination : public SettingsDialog, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(Destination, ClickEnablesTheDirectoryRowAndSaveStoresTheIndex) {
    const DestinationCase& c = GetParam();
    Store(c.stored, "/old/dir");
    dlg->show();
    // Before any click, the row is enabled exactly when the stored number is not kSendByEmail, so
    // a stored 7 opens with the row enabled.
    EXPECT_EQ(SaveDirEdit()->isEnabled(), c.stored != CMonitorSettings::kSendByEmail);

    Click(c.clicked);
    EXPECT_EQ(SaveDirEdit()->isEnabled(), c.rowEnabled);
    EXPECT_EQ(Browse()->isEnabled(), c.rowEnabled);
    // The directory is typed only when the row is enabled. With e-mail chosen, the stored /old/dir
    // must survive Save unchanged.
    if (c.rowEnabled)
        TypeSaveDir("/new/dir");
    Click(IDOK);

    // Save hides the dialog once the store has taken the values.
    EXPECT_FALSE(dlg->isVisible());
    const CMonitorSettings stored = CMonitorSettings::Load();
    EXPECT_EQ(stored.m_nSendEmail, c.expected);
    EXPECT_EQ(stored.m_strSaveDir, c.rowEnabled ? "/new/dir" : "/old/dir");
}

// Example, third case: stored 7 shows as disk, and Save writes it back as 1. Test names are the
// case indices.
INSTANTIATE_TEST_SUITE_P(
    Cases, Destination,
    ::testing::Values(DestinationCase{"save to disk", 0, IDC_SAVE_TO_DISK, true, 1},
                      DestinationCase{"send to e-mail", 1, IDC_SEND_EMAIL, false, 0},
                      DestinationCase{"any other stored number shows as disk", 7, IDC_SAVE_TO_DISK,
                                      true, 1}),
    [](const auto& info) { return std::to_string(info.index); });

// What the certificate list selects, and what "&Save" then leaves stored.
// Where two listed certificates share a name, a choice between them is
// stored as the chosen one's fingerprint.
constexpr int kNone = -1;

// The fingerprint fields are indices into the certificate store's entries, kNone when a plain name
// is meant. A value is stored beforehand only when stored is set or a fingerprint index is given.
struct CertificateCase {
    const char* what;
    std::vector<const char*> installed;
    std::optional<const char*> stored; // "CertificateName" before
    int storedFingerprintOf;           // else: the fingerprint of this entry is stored before
    int pick;                          // entry the user picks; kNone: leaves it
    int selected;                      // the entry selected when shown, or kNone
    const char* expected;              // "CertificateName" after "&Save"; null: absent
    int expectedFingerprintOf;         // else: the fingerprint of this entry after "&Save"
};

void PrintTo(const CertificateCase& c, std::ostream* os) {
    *os << c.what;
}

// "sha256:" and the hexadecimal SHA-256 of the store's entry `index`.
std::string StoredFingerprint(std::size_t index) {
    // For an index past the end of the store it returns "no such entry", which the comparisons
    // then report.
    std::vector<vardeo::StoredCertificate> entries;
    std::string why;
    EXPECT_TRUE(vardeo::CertificateStore::Load(entries, why)) << why;
    if (index >= entries.size())
        return "no such entry";
    unsigned char digest[32];
    // Example: the 32 digest bytes become 64 lowercase hex digits, each byte as two, so 0x0a
    // becomes 0a. The 3-byte buffer holds the two digits and the terminator.
    SHA256(entries[index].der.data(), entries[index].der.size(), digest);
    std::string text = "sha256:";
    for (unsigned char byte : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

class Certificate : public SettingsDialog, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(Certificate, ListSelectsTheCertificateThatSignsAndSaveStoresOnlyASelection) {
    const CertificateCase& c = GetParam();
    for (const char* name : c.installed)
        InstallCertificate(name);
    // The value stored beforehand is either an entry's fingerprint or the plain name, and empty
    // when neither is given.
    const std::string before = c.storedFingerprintOf != kNone
                                   ? StoredFingerprint(c.storedFingerprintOf)
                                   : std::string(c.stored.value_or(""));
    if (c.stored || c.storedFingerprintOf != kNone) {
        ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kCertificateName, before));
    }

    dlg->show();

    const std::vector<std::string>& names = dlg->CertNames();
    // The combo box must show CertNames in the same order, so an index means the same entry in
    // both.
    ASSERT_EQ(names.size(), c.installed.size());
    ASSERT_EQ(Certificates()->count(), int(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Certificates()->itemText(int(i)).toStdString(), names[i]) << "not unsorted";
    // currentIndex -1 (kNone) means nothing is selected, as for a stored name that is missing or
    // differs in letter case.
    EXPECT_EQ(Certificates()->currentIndex(), c.selected);

    if (c.pick != kNone)
        Certificates()->setCurrentIndex(c.pick);
    Click(IDOK);

    // The expected value is the fixed text, else an entry's fingerprint, else the picked entry's
    // name. Empty also covers an absent value, since Load then yields an empty string.
    std::string expected = c.expected ? c.expected : "";
    if (c.expectedFingerprintOf != kNone)
        expected = StoredFingerprint(c.expectedFingerprintOf);
    else if (c.pick != kNone)
        expected = names[c.pick];
    EXPECT_EQ(CMonitorSettings::Load().m_strCertificateName, expected);
}

// Example, second case: Twin Seal is stored and listed twice. Entry 0 is selected, and Save
// replaces the ambiguous name with entry 0's fingerprint. In the fifth case entry 2's fingerprint
// is stored and Other Seal is picked; that name is unique, so it is stored as a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Certificate,
    ::testing::Values(
        CertificateCase{"stored name installed",
                        {"Other Seal", "Sales Seal"},
                        "Sales Seal",
                        kNone,
                        kNone,
                        1,
                        "Sales Seal",
                        kNone},
        CertificateCase{"a name listed twice selects the first, which signs, by its fingerprint",
                        {"Twin Seal", "Other Seal", "Twin Seal"},
                        "Twin Seal",
                        kNone,
                        kNone,
                        0,
                        nullptr,
                        0},
        CertificateCase{"the second of one name is stored by its fingerprint",
                        {"Twin Seal", "Other Seal", "Twin Seal"},
                        "Twin Seal",
                        kNone,
                        2,
                        0,
                        nullptr,
                        2},
        CertificateCase{"a stored fingerprint selects its certificate",
                        {"Twin Seal", "Other Seal", "Twin Seal"},
                        std::nullopt,
                        2,
                        kNone,
                        2,
                        nullptr,
                        2},
        CertificateCase{"a unique name is stored as the name",
                        {"Twin Seal", "Other Seal", "Twin Seal"},
                        std::nullopt,
                        2,
                        1,
                        2,
                        "Other Seal",
                        kNone},
        CertificateCase{"stored name no longer installed",
                        {"Other Seal"},
                        "Gone Seal",
                        kNone,
                        kNone,
                        kNone,
                        "Gone Seal",
                        kNone},
        CertificateCase{"letter case differs",
                        {"sales seal"},
                        "Sales Seal",
                        kNone,
                        kNone,
                        kNone,
                        "Sales Seal",
                        kNone},
        CertificateCase{
            "no certificate at all", {}, "Gone Seal", kNone, kNone, kNone, "Gone Seal", kNone},
        CertificateCase{"nothing stored, nothing picked",
                        {"Other Seal"},
                        std::nullopt,
                        kNone,
                        kNone,
                        kNone,
                        nullptr,
                        kNone},
        CertificateCase{
            "the user picks one", {"Other Seal"}, "Gone Seal", kNone, 0, kNone, nullptr, kNone}),
    [](const auto& info) { return std::to_string(info.index); });

// Esc or closing the window hides the dialog without storing; the next
// opening shows what is stored.
class Dismiss : public SettingsDialog,
                public ::testing::WithParamInterface<std::function<void(CMonitorDlg&)>> {};

TEST_P(Dismiss, HidesWithoutStoringAndTheNextShowHasTheStoredValues) {
    Store(CMonitorSettings::kSendByEmail, "/stored");
    dlg->show();
    Click(IDC_SAVE_TO_DISK);
    TypeSaveDir("/edited");

    // The parameter dismisses the dialog, either by an Esc key press or by close().
    GetParam()(*dlg);

    EXPECT_FALSE(dlg->isVisible());
    const CMonitorSettings stored = CMonitorSettings::Load();
    EXPECT_EQ(stored.m_nSendEmail, CMonitorSettings::kSendByEmail);
    EXPECT_EQ(stored.m_strSaveDir, "/stored");
    // A tray double-click reopens the dialog, which must show the stored values, not the edits
    // that were dismissed.
    dlg->OnTrayNotify(0, CMonitorDlg::WM_LBUTTONDBLCLK);
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_TRUE(Radio(IDC_SEND_EMAIL)->isChecked());
    EXPECT_FALSE(Radio(IDC_SAVE_TO_DISK)->isChecked());
    EXPECT_EQ(SaveDirEdit()->text(), "/stored");
    EXPECT_FALSE(SaveDirEdit()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Dismiss,
    ::testing::Values([](CMonitorDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
                      [](CMonitorDlg& d) { d.close(); }),
    [](const auto& info) { return info.index == 0 ? "Esc" : "Close"; });

// A store that refuses the values: "&Save" says so and keeps the dialog open
// with what the user entered; once the store works again, "&Save" stores it.
TEST_F(SettingsDialog, SaveThatTheStoreRefusesIsReportedAndTheDialogStaysOpen) {
    Store(CMonitorSettings::kSendByEmail, "/stored");
    dlg->show();
    Click(IDC_SAVE_TO_DISK);
    TypeSaveDir("/edited");
    // The HKEY_CURRENT_USER directory is moved aside and a plain file takes its place, so the
    // store cannot write. The original is moved back further down.
    const std::filesystem::path root = home.Path() + "/registry/HKEY_CURRENT_USER";
    const std::filesystem::path aside = home.Path() + "/registry/aside";
    std::filesystem::rename(root, aside);
    WriteFileBytes(root.string(), "not a key");

    QString message;
    // The box is read and accepted from inside its own loop, because the click on Save does not
    // return while the box is open.
    auto watcher = WhenOpened<QMessageBox>([&](QMessageBox* box) {
        message = box->text();
        box->accept();
    });
    Click(IDOK);

    EXPECT_EQ(message, CMonitorDlg::kNotSavedText);
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_TRUE(Radio(IDC_SAVE_TO_DISK)->isChecked());
    EXPECT_EQ(SaveDirEdit()->text(), "/edited");

    // Once the directory is back, a second Save succeeds with the values the dialog kept.
    std::filesystem::remove(root);
    std::filesystem::rename(aside, root);
    Click(IDOK);
    EXPECT_FALSE(dlg->isVisible());
    const CMonitorSettings stored = CMonitorSettings::Load();
    EXPECT_EQ(stored.m_nSendEmail, CMonitorSettings::kSaveToDisk);
    EXPECT_EQ(stored.m_strSaveDir, "/edited");
}

// The folder browser opens on the directory in use; a choice fills the edit
// box and the member only, and leaves the destination buttons alone.
TEST_F(SettingsDialog, FolderBrowserOpensOnTheCurrentDirectoryAndAChoiceKeepsTheButtons) {
    const std::string start = home.Path() + "/start";
    const std::string chosen = home.Path() + "/chosen";
    QDir().mkpath(QString::fromStdString(start));
    Store(CMonitorSettings::kSendByEmail, start);
    QString title, openedOn;
    const char* answer = "";
    // The replacement browser takes the title and start directory and returns the choice. An empty
    // answer is treated like a cancel and leaves the field as it was.
    dlg->SetFolderBrowser([&](const QString& t, const QString& dir) {
        title = t;
        openedOn = dir;
        return QString::fromStdString(answer);
    });
    dlg->show();
    Click(IDC_SAVE_TO_DISK); // not saved yet

    Click(IDC_BROWSE); // cancelled
    EXPECT_EQ(title, "Save Directory");
    // The browser opens on the stored directory although the destination was switched in the
    // dialog only.
    EXPECT_EQ(openedOn.toStdString(), start);
    EXPECT_EQ(SaveDirEdit()->text().toStdString(), start);

    answer = chosen.c_str();
    Click(IDC_BROWSE);
    EXPECT_EQ(SaveDirEdit()->text().toStdString(), chosen);
    // A choice updates the edit box and m_strSaveDir but not the store; only Save writes it.
    EXPECT_EQ(dlg->m_strSaveDir, chosen);
    EXPECT_TRUE(Radio(IDC_SAVE_TO_DISK)->isChecked());
    EXPECT_TRUE(SaveDirEdit()->isEnabled());
    EXPECT_EQ(CMonitorSettings::Load().m_strSaveDir, start) << "stored before \"&Save\"";

    Click(IDOK);
    EXPECT_EQ(CMonitorSettings::Load().m_strSaveDir, chosen);
    EXPECT_EQ(CMonitorSettings::Load().m_nSendEmail, CMonitorSettings::kSaveToDisk);
}

TEST_F(SettingsDialog, DefaultFolderBrowserIsADirectoryChooserOnTheCurrentDirectory) {
    const std::string start = home.Path() + "/start";
    QDir().mkpath(QString::fromStdString(start));
    Store(CMonitorSettings::kSaveToDisk, start);
    dlg->show();
    bool opened = false;
    QString title, directory;
    bool directoriesOnly = false;
    // With no replacement browser set, a QFileDialog opens. The watcher records its title, start
    // directory and mode, then rejects it.
    auto watcher = WhenOpened<QFileDialog>([&](QFileDialog* chooser) {
        opened = true;
        title = chooser->windowTitle();
        directory = chooser->directory().absolutePath();
        directoriesOnly = chooser->fileMode() == QFileDialog::Directory &&
                          chooser->testOption(QFileDialog::ShowDirsOnly);
        chooser->reject();
    });

    Click(IDC_BROWSE);

    ASSERT_TRUE(opened);
    EXPECT_EQ(title, "Save Directory");
    EXPECT_EQ(directory.toStdString(), start);
    EXPECT_TRUE(directoriesOnly);
    EXPECT_EQ(SaveDirEdit()->text().toStdString(), start) << "cancel changed the field";
}

// The tray icon's clicks: what each one leads to, through the menu where
// there is one.
struct TrayCase {
    const char* what;
    QSystemTrayIcon::ActivationReason reason;
    const char* menuChoice; // for a menu: the item chosen; null closes it with Esc
    bool dialogShown;
    bool iconStays;
    // folderOpened defaults to false, so only the Open save folder case sets it.
    bool folderOpened = false;
};

void PrintTo(const TrayCase& c, std::ostream* os) {
    *os << c.what;
}

class Tray : public SettingsDialog, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(Tray, ClickLeadsToItsAction) {
    const TrayCase& c = GetParam();
    const std::string saveDir = home.Path() + "/saved";
    Store(CMonitorSettings::kSaveToDisk, saveDir);
    QStringList opened;
    // The replacement opener records each folder the dialog asks to open.
    dlg->SetFolderOpener([&](const QString& folder) { opened << folder; });
    // The QPointer turns null once the icon is deleted, which the iconStays check relies on.
    QPointer<QSystemTrayIcon> tray = AddTrayIcon();
    QStringList items;
    bool menuOpened = false;
    auto watcher = WhenOpened<QMenu>([&](QMenu* menu) {
        menuOpened = true;
        QAction* choice = nullptr;
        for (QAction* action : menu->actions()) {
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (c.menuChoice && action->text() == c.menuChoice)
                choice = action;
        }
        // The item is made active and Return pressed, as a keyboard user would choose it. With no
        // choice, Esc closes the menu.
        if (choice) {
            menu->setActiveAction(choice);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });

    // The activated signal is emitted as the icon itself would emit it for a click.
    emit tray->activated(c.reason);
    // Pending deferred deletes run now, so an icon scheduled for deletion is gone before the
    // QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Only the Context reason opens a menu. Its items come in a fixed order, with separators
    // recorded as "-".
    const bool isMenu = c.reason == QSystemTrayIcon::Context;
    EXPECT_EQ(menuOpened, isMenu);
    if (isMenu) {
        EXPECT_EQ(items, QStringList({"Configuration ...", "Open save folder", "-",
                                      "Hide tray icon", "-", "Quit"}));
    }
    EXPECT_EQ(opened,
              c.folderOpened ? QStringList{QString::fromStdString(saveDir)} : QStringList{});
    EXPECT_EQ(dlg->isVisible(), c.dialogShown);
    EXPECT_EQ(dlg->TrayIcon() != nullptr, c.iconStays);
    EXPECT_EQ(!tray.isNull(), c.iconStays);
}

// A single click (Trigger) does nothing. Only Open save folder opens the stored directory, and
// only Hide tray icon removes the icon.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tray,
    ::testing::Values(
        TrayCase{"double-click shows the dialog", QSystemTrayIcon::DoubleClick, nullptr, true,
                 true},
        TrayCase{"a single click does nothing", QSystemTrayIcon::Trigger, nullptr, false, true},
        TrayCase{"Configuration ...", QSystemTrayIcon::Context, "Configuration ...", true, true},
        TrayCase{"Hide tray icon", QSystemTrayIcon::Context, "Hide tray icon", false, false},
        TrayCase{"Open save folder", QSystemTrayIcon::Context, "Open save folder", false, true,
                 true},
        TrayCase{"menu closed without a choice", QSystemTrayIcon::Context, nullptr, false, true}),
    [](const auto& info) { return std::to_string(info.index); });

// "Quit" ends the loop the program runs in; "Open save folder" is greyed out
// while no save directory is stored.
TEST_F(SettingsDialog, QuitEndsTheLoopAndOpenSaveFolderNeedsAStoredDirectory) {
    // An empty save directory with e-mail chosen must grey out Open save folder.
    Store(CMonitorSettings::kSendByEmail, "");
    QPointer<QSystemTrayIcon> tray = AddTrayIcon();
    bool openEnabled = true;
    auto watcher = WhenOpened<QMenu>([&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->text() == "Open save folder")
                openEnabled = action->isEnabled();
            if (action->text() == "Quit") {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            }
        }
    });
    // The menu is raised from inside exec(), after the loop has started, so Quit has a running
    // loop to end.
    QTimer::singleShot(0, [&] { emit tray->activated(QSystemTrayIcon::Context); });
    // Ends the loop with 1 unless Quit ended it first; the timer goes with
    // the test, so it cannot end a later test's loop.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    limit.start(10000);

    // exec() returns 0 when Quit ends the loop and 1 when the ten-second limit does.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(openEnabled);
    bool opened = false;
    dlg->SetFolderOpener([&](const QString&) { opened = true; });
    // Called directly, the handler also opens nothing while no directory is stored.
    dlg->OnOpenSaveFolder();
    EXPECT_FALSE(opened) << "there is no folder to open";
}

TEST_F(SettingsDialog, OtherTrayMessagesDoNothingAndEveryOneAnswersOne) {
    // Every tray message returns 1. Here 0x200 and 0x202 leave the dialog hidden; only the
    // double-click shows it.
    EXPECT_EQ(dlg->OnTrayNotify(0, 0x200), 1); // mouse move
    EXPECT_EQ(dlg->OnTrayNotify(0, 0x202), 1); // left button up
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->OnTrayNotify(0, CMonitorDlg::WM_LBUTTONDBLCLK), 1);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(SettingsDialog, AfterHideTrayIconNoBalloonAppears) {
    // BalloonRaised counts every request, while BalloonShown counts only those the icon displayed.
    // After hiding, the second request raises (2 in all) but shows nothing (still 1).
    AddTrayIcon();
    int raised = 0;
    QObject::connect(dlg.get(), &CMonitorDlg::BalloonRaised, [&] { ++raised; });
    dlg->ShowNotSignedBalloon();
    ASSERT_EQ(balloonsShown, 1) << "the icon showed no balloon even before it was hidden";

    // OnCommand returns true for a command it handles, and false for id 0, which it does not.
    EXPECT_TRUE(dlg->OnCommand(ID_HIDE_TRAY_ICON));
    dlg->ShowNotSignedBalloon();

    EXPECT_EQ(balloonsShown, 1);
    EXPECT_EQ(raised, 2);
    EXPECT_EQ(dlg->TrayIcon(), nullptr);
    EXPECT_FALSE(dlg->OnCommand(0)); // no such command
}

} // namespace
