// Notices through the desktop's notification service, on a session bus of the
// test's own with a stand-in service: what the handler announces (the
// document, the certificate, the saved file with "Open folder"), that the
// action opens the folder only when the service reports it, and that without
// a service the tray's balloons stay.
#include "monitor/CDesktopNotifier.h"
#include "tests/monitor/FakeNotificationService.h"
#include "tests/monitor/JobFixture.h"
#include "tests/monitor/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace {

constexpr int kWaitMs = 10000;

class Notifications : public JobFixture {
protected:
    void SetUp() override {
        JobFixture::SetUp();
        bus = std::make_unique<PrivateSessionBus>(home.Path());
        ASSERT_FALSE(bus->Address().empty()) << "dbus-daemon did not start";
        notifier = std::make_unique<CDesktopNotifier>(
            QDBusConnection::connectToBus(Address(), QStringLiteral("monitor")));
        notifier->SetFolderOpener([this](const QString& folder) { opened << folder; });
        dlg->SetNotifier(notifier.get());
    }
    void TearDown() override {
        dlg->SetNotifier(nullptr);
        notifier.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
        service.reset();
        JobFixture::TearDown();
        bus.reset();
    }

    QString Address() const { return QString::fromStdString(bus->Address()); }
    void StartService() {
        service = std::make_unique<FakeNotificationService>(Address(), QStringLiteral("service"));
        ASSERT_TRUE(service->Registered());
    }
    // Waits until the service holds `count` notifications.
    bool Received(std::size_t count) {
        return QTest::qWaitFor([&] { return service->Received().size() >= count; }, kWaitMs);
    }

    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<CDesktopNotifier> notifier;
    std::unique_ptr<FakeNotificationService> service;
    QStringList opened;
};

TEST_F(Notifications, WithoutAServiceTheBalloonsStay) {
    EXPECT_FALSE(notifier->Available());
    EXPECT_FALSE(notifier->Notify("title", "text", CDesktopNotifier::Urgency::Normal));

    SaveToDisk(saveDir);
    Handle(MakeJob(1, MinimalPdf("no service")));
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].first, CMonitorDlg::kNotSignedTitle);
    EXPECT_EQ(dlg->LastBalloon().szInfo, CMonitorDlg::kNotSignedText);
    EXPECT_TRUE(std::filesystem::exists(saveDir + "/1.pdf"));
}

// A signed document saved to disk: one notice with the file and the
// certificate, and "Open folder", which opens the save directory when the
// service reports it, and never when another connection claims to.
TEST_F(Notifications, SavedDocumentIsAnnouncedAndOpenFolderOpensItsFolder) {
    StartService();
    ASSERT_TRUE(notifier->Available());
    SaveToDisk(saveDir);
    InstallCertificate("Notice Signer");
    SetCertificateName("Notice Signer");
    QSignalSpy sent(notifier.get(), &CDesktopNotifier::Sent);

    Handle(MakeJob(1, MinimalPdf("saved")));
    ASSERT_TRUE(Received(1));
    ASSERT_TRUE(sent.wait(kWaitMs) || sent.count() == 1);
    const auto& notice = service->Received().at(0);
    EXPECT_EQ(notice.summary, "Document saved");
    EXPECT_EQ(notice.body.toStdString(),
              "Saved as " + saveDir + "/1.pdf, signed with \"Notice Signer\".");
    EXPECT_EQ(notice.actions, QStringList({"open-folder", "Open folder"}));
    EXPECT_EQ(notice.icon, "vardeo");
    EXPECT_EQ(notice.appName, "Vardeo");
    EXPECT_EQ(notice.hints.value("desktop-entry").toString(), "vardeo");
    EXPECT_TRUE(balloons.empty()) << "a saved document raises no balloon";

    // The same signal from a connection that is not the service.
    QDBusConnection impostor = QDBusConnection::connectToBus(Address(), QStringLiteral("other"));
    QDBusMessage fake = QDBusMessage::createSignal(
        CDesktopNotifier::kPath, CDesktopNotifier::kService, QStringLiteral("ActionInvoked"));
    fake << notice.id << QString::fromLatin1(CDesktopNotifier::kOpenFolderAction);
    ASSERT_TRUE(impostor.send(fake));
    QTest::qWait(200);
    EXPECT_TRUE(opened.isEmpty()) << "a signal of another connection opened the folder";
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));

    service->InvokeAction(notice.id, CDesktopNotifier::kOpenFolderAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, kWaitMs));
    EXPECT_EQ(opened, QStringList{QString::fromStdString(saveDir)});
}

// The balloons' notices go to the service instead, naming the certificate
// configured and the document; the tray's texts stay as they are.
TEST_F(Notifications, BalloonsGoToTheServiceNamingCertificateAndDocument) {
    StartService();
    SaveToDisk(saveDir + "/gone");
    SetCertificateName("Absent Signer");

    Handle(MakeJob(7, MinimalPdf("kept")));
    ASSERT_TRUE(Received(2));
    const auto& notSigned = service->Received().at(0);
    EXPECT_EQ(notSigned.summary, CMonitorDlg::kNotSignedTitle);
    EXPECT_EQ(notSigned.body, QString::fromLatin1(CMonitorDlg::kNotSignedText) +
                                  "\nConfigured: \"Absent Signer\". Document: 00000007.pdf.");
    EXPECT_EQ(notSigned.hints.value("urgency").toInt(), 1);
    const auto& notDelivered = service->Received().at(1);
    EXPECT_EQ(notDelivered.summary, CMonitorDlg::kNotDeliveredTitle);
    EXPECT_NE(notDelivered.body.indexOf(QString::fromStdString(KeptDir() + "/1.pdf")), -1)
        << notDelivered.body.toStdString();
    EXPECT_EQ(notDelivered.hints.value("urgency").toInt(), 2);
    EXPECT_TRUE(notDelivered.actions.isEmpty());

    ASSERT_EQ(balloons.size(), 2u);
    EXPECT_EQ(dlg->LastBalloon().szInfoTitle, CMonitorDlg::kNotDeliveredTitle);
}

} // namespace
