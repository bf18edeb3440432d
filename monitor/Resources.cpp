#include "monitor/Resources.h"

#include <QAction>
#include <QMenu>
#include <QString>

// The resources live in the static library; a static library's resource
// initialiser is not pulled in by the linker on its own. (Not in a namespace:
// the macro declares the initialiser at the scope it is used in.)
static void RegisterResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(vardmonitor);
        return true;
    }();
    (void)registered;
}

QIcon LoadResourceIcon(UINT id) {
    RegisterResources();
    if (id != IDR_MAINFRAME)
        return {};
    return QIcon(QStringLiteral(":/vardmonitor/icons/128.xpm"));
}

QImage LoadResourceBitmap(UINT id) {
    RegisterResources();
    if (id != IDB_PROGRESS)
        return {};
    QImage image(QStringLiteral(":/vardmonitor/bitmaps/130.png"));
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGB888);
}

std::unique_ptr<QMenu> LoadResourceMenu(UINT id, QWidget* owner) {
    if (id != IDR_TRAYMENU)
        return nullptr;
    auto menu = std::make_unique<QMenu>(owner);
    menu->addAction(QStringLiteral("Configuration ..."))->setData(ID_CONFIGURATION);
    menu->addAction(QStringLiteral("Open save folder"))->setData(ID_OPEN_SAVE_FOLDER);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Hide tray icon"))->setData(ID_HIDE_TRAY_ICON);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"))->setData(ID_APP_EXIT);
    return menu;
}
