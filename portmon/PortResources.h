// The port monitor's string resources, by number.
#pragma once

constexpr unsigned IDS_MONITOR_NAME = 400;
constexpr const char* kMonitorName = "Vardeo Port Monitor"; // string 400
