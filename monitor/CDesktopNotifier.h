// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for desktops where the
// tray's balloons cannot be seen or there is no tray at all.
//
// Notify sends without waiting for the service: the monitor's only thread
// never blocks on it. A notification about a saved document carries the
// action "Open folder"; when the user picks it, the folder is opened with the
// folder opener (by default the desktop's file manager through
// QDesktopServices).
//
// Available() asks the bus whether a notification service runs or can be
// started; without a session bus, or without such a service, it is false and
// the caller falls back to the tray's balloons.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

class CDesktopNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";
    static constexpr char kOpenFolderAction[] = "open-folder";
    static constexpr char kOpenFolderLabel[] = "Open folder";
    static constexpr int kTimeout = 15000; // milliseconds, as the balloons

    enum class Urgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };

    using FolderOpener = std::function<void(const QString& folder)>;

    explicit CDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    bool Available() const;

    // Sends a notification; with a `folder`, it offers "Open folder" on it.
    // False when no service is there to send to.
    bool Notify(const QString& summary, const QString& body, Urgency urgency,
                const QString& folder = {});

    void SetFolderOpener(FolderOpener opener) { m_folderOpener = std::move(opener); }

signals:
    // The service answered a Notify with this id.
    void Sent(uint id);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    FolderOpener m_folderOpener;
    std::map<uint, QString> m_folders; // notification id -> folder to open
};
