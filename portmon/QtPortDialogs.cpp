/*
 * Shows the port dialogs and message boxes as Qt windows. Each public call first asks Ready
 * whether a QApplication can be used on the calling thread, and answers Unavailable when it
 * cannot. Ready creates the application on first need, but only when the platform has a display.
 * Message runs a modal box and turns the result into an answer: Ok stays Ok, and any other result
 * becomes Cancel.
 */
#include "portmon/QtPortDialogs.h"

#include "portmon/AddPortDlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdlib>
#include <string>

namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable comes back from getenv as null and becomes an empty string, so unset and
    // empty are treated alike.
    return value ? value : "";
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

DialogAnswer Message(QMessageBox::Icon icon, const std::string& text, const std::string& title,
                     QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, Text(title), Text(text), buttons);
    // Ok is made the default so that Enter accepts the box.
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? DialogAnswer::Ok : DialogAnswer::Cancel;
}

} // namespace

QtPortDialogs::QtPortDialogs() = default;

QtPortDialogs::~QtPortDialogs() = default;

bool QtPortDialogs::PlatformHasDisplay() {
    // The first platform of the list, without its options ("xcb:option;wayland").
    std::string platform = EnvironmentValue("QT_QPA_PLATFORM");
    // Keeps the text before the first ';' or ':'; with no separator, find_first_of gives npos and
    // the whole value stays, so "xcb:opt" becomes "xcb" and "wayland-egl" is unchanged.
    platform = platform.substr(0, platform.find_first_of(";:"));
    bool x11 = !EnvironmentValue("DISPLAY").empty();
    bool wayland = !EnvironmentValue("WAYLAND_DISPLAY").empty();
    // With no platform named, Qt picks one itself, so either display is enough.
    if (platform.empty())
        return x11 || wayland;
    if (platform == "xcb")
        return x11;
    // rfind at position 0 is a prefix test, so "wayland-egl" also counts as wayland.
    if (platform.rfind("wayland", 0) == 0)
        return wayland;
    return true;
}

bool QtPortDialogs::Ready() {
    // Only one application object may exist, so none is created here; an existing one is used only
    // if it is a GUI QApplication running on this thread.
    if (QCoreApplication* existing = QCoreApplication::instance())
        return qobject_cast<QApplication*>(existing) &&
               QThread::currentThread() == existing->thread();
    // Without a display QApplication would end the process.
    if (!PlatformHasDisplay())
        return false;
    // The argument count and vector are members because QApplication keeps referring to them; they
    // live exactly as long as m_pApp.
    m_pApp = std::make_unique<QApplication>(m_argc, m_argv);
    return true;
}

DialogAnswer QtPortDialogs::AskPortName(HWND, std::string& name) {
    if (!Ready())
        return DialogAnswer::Unavailable;
    AddPortDlg dialog(Text(name));
    if (dialog.exec() != QDialog::Accepted)
        return DialogAnswer::Cancel;
    // The caller's name is only overwritten on acceptance; Cancel leaves it as it was.
    name = dialog.PortName().toStdString();
    return DialogAnswer::Ok;
}

DialogAnswer QtPortDialogs::AskOkCancel(HWND, const std::string& text, const std::string& title) {
    if (!Ready())
        return DialogAnswer::Unavailable;
    return Message(QMessageBox::Warning, text, title, QMessageBox::Ok | QMessageBox::Cancel);
}

DialogAnswer QtPortDialogs::ShowMessage(HWND, const std::string& text, const std::string& title) {
    if (!Ready())
        return DialogAnswer::Unavailable;
    Message(QMessageBox::Information, text, title, QMessageBox::Ok);
    return DialogAnswer::Ok;
}
