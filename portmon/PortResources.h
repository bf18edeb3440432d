// The port monitor's string resources, by number, and the texts of its windows.
#pragma once

constexpr unsigned IDS_MONITOR_NAME = 400;
constexpr const char* kMonitorName = "Vardeo Port Monitor"; // string 400
constexpr unsigned IDS_PORT_IN_USE = 401;
// String 401 comes before and after the port name.
constexpr const char* kPortInUseBefore = "Port \"";
constexpr const char* kPortInUseAfter = "\" is already used.  Please select a unique port name";
constexpr unsigned IDS_ADD_PORT_TITLE = 402;
constexpr const char* kAddPortTitle = "Add Vardeo Port"; // string 402

// Dialog 100, the add-port dialog.
constexpr unsigned IDD_ADD_PORT = 100;
constexpr unsigned IDC_PORT_NAME = 250;
constexpr const char* kAddPortCaption = "Add Vardeo Port";
constexpr const char* kPortNameLabel = "Port Name";

// What ConfigurePortUI and ConfigurePort say: a port has nothing to configure.
constexpr const char* kNothingToConfigure = "No configuration to do here!";
