// vardmonitor: the tray program that receives finished print jobs.
#include "monitor/CVardMonitorApp.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv) {
    try {
        QApplication application(argc, argv);
        CVardMonitorApp app(CVardMonitorApp::CommandLineOf(argc, argv));
        return app.InitInstance() ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}
