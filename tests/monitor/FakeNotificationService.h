// The desktop's notification service as a test needs it: it takes Notify
// calls on its own connection, records them and answers with increasing ids;
// the test makes it report a chosen action.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        uint id;
        QString appName, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };

    // Connects to the bus at `address` under `connectionName` and owns the
    // service's name; Registered() says whether that worked.
    FakeNotificationService(const QString& address, const QString& connectionName);
    ~FakeNotificationService() override;

    bool Registered() const { return m_registered; }
    const std::vector<Notification>& Received() const { return m_received; }
    // Reports that the user chose `action` on notification `id`.
    void InvokeAction(uint id, const QString& action);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
    std::vector<Notification> m_received;
};
