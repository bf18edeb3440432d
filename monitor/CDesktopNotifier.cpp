/*
 * Sends desktop notifications over D-Bus without blocking, and opens a folder when the user picks
 * the "Open folder" action. The constructor subscribes to the service's ActionInvoked and
 * NotificationClosed signals. Notify makes an asynchronous call; once the reply brings the
 * notification's id, the folder is recorded under that id in m_folders. OnActionInvoked opens and
 * forgets the folder for its id, and OnClosed forgets it without opening it.
 */
#include "monitor/CDesktopNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace {

void OpenWithFileManager(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

CDesktopNotifier::CDesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus), m_folderOpener(OpenWithFileManager) {
    // Without a connection no signal is subscribed, and Available returns false, so Notify sends
    // nothing either.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnClosed(uint, uint)));
}

bool CDesktopNotifier::Available() const {
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    const QString service = QString::fromLatin1(kService);
    // Both checks are synchronous queries to the bus daemon, made on every Notify.
    if (m_bus.interface()->isServiceRegistered(service).value())
        return true;
    // A service the bus starts on the first call counts too.
    return m_bus.interface()->activatableServiceNames().value().contains(service);
}

bool CDesktopNotifier::Notify(const QString& summary, const QString& body, Urgency urgency,
                              const QString& folder) {
    if (!Available())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QStringList actions;
    // The actions list holds pairs of key and label. With no folder it stays empty, and the
    // notification offers no action.
    if (!folder.isEmpty())
        actions << QString::fromLatin1(kOpenFolderAction) << QString::fromLatin1(kOpenFolderLabel);
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(uchar(urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vardeo"));
    // The arguments follow the Notify signature in order: application name, the id to replace (0
    // for a new one), icon, summary, body, actions, hints and expiry timeout.
    call << QStringLiteral("Vardeo") << uint(0) << QStringLiteral("vardeo") << summary << body
         << actions << hints << int(kTimeout);

    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher* self) {
                QDBusPendingReply<uint> reply = *self;
                // The watcher is the object emitting this signal, so it is deleted later rather
                // than at once.
                self->deleteLater();
                if (reply.isError())
                    return;
                // The folder can only be keyed once the service has returned the id, so it is
                // recorded here and not in Notify.
                if (!folder.isEmpty())
                    m_folders[reply.value()] = folder;
                emit Sent(reply.value());
            });
    return true;
}

void CDesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    auto found = m_folders.find(id);
    // Ids of notifications not made here, or made without a folder, are ignored, as are actions
    // other than open-folder.
    if (found == m_folders.end() || action != QLatin1String(kOpenFolderAction))
        return;
    const QString folder = found->second;
    // The entry is erased before the opener runs, so a repeated signal for the same id opens
    // nothing more.
    m_folders.erase(found);
    if (m_folderOpener)
        m_folderOpener(folder);
}

void CDesktopNotifier::OnClosed(uint id, uint /*reason*/) {
    // Erasing an id that was never recorded does nothing.
    m_folders.erase(id);
}
