/*
 * Implements the fake notification service on a private bus connection of its own. The constructor
 * connects under the given connection name, claims the standard notifications name and exports
 * this object's slots at the standard path. The destructor undoes those steps in reverse and then
 * closes the connection. Notify records each call, and InvokeAction sends an ActionInvoked signal
 * on the same connection.
 */
#include "tests/monitor/FakeNotificationService.h"

#include <QDBusMessage>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationService::FakeNotificationService(const QString& address,
                                                 const QString& connectionName)
    : m_connectionName(connectionName),
      m_bus(QDBusConnection::connectToBus(address, connectionName)) {
    // Because of &&, registration stops at the first failed step, so m_registered is true only
    // when connecting, claiming the name and exporting all succeeded.
    m_registered = m_bus.isConnected() && m_bus.registerService(kService) &&
                   m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
}

FakeNotificationService::~FakeNotificationService() {
    m_bus.unregisterObject(kPath);
    m_bus.unregisterService(kService);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

uint FakeNotificationService::Notify(const QString& appName, uint /*replacesId*/,
                                     const QString& icon, const QString& summary,
                                     const QString& body, const QStringList& actions,
                                     const QVariantMap& hints, int timeout) {
    // The id is the 1-based count of calls so far, so the third Notify gets 3. replacesId is
    // ignored, so a replacement still gets a new id.
    const uint id = uint(m_received.size()) + 1;
    m_received.push_back({id, appName, icon, summary, body, actions, hints, timeout});
    return id;
}

QStringList FakeNotificationService::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

// A close request is accepted but neither recorded nor acted on.
void FakeNotificationService::CloseNotification(uint /*id*/) {}

void FakeNotificationService::InvokeAction(uint id, const QString& action) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    // The signal carries the id first and then the action key, sent from kPath on the kService
    // interface.
    signal << id << action;
    m_bus.send(signal);
}
