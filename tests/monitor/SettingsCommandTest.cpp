// `vardeo settings`: what it stores is what the monitor reads.
#include "monitor/CMonitorDlg.h"
#include "monitor/CMonitorSettings.h"
#include "tests/monitor/MonitorTestApp.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SettingsCommand, UnsetSettingsShowTheirDefaults) {
    TempHome home;
    EXPECT_EQ(RunVardeo("settings get CertificateName").output, "\n");
    EXPECT_EQ(RunVardeo("settings get SendEmail").output, "0\n");
    EXPECT_EQ(RunVardeo("settings get SaveDir").output, "\n");
}

TEST(SettingsCommand, WhatIsSetIsWhatTheMonitorLoads) {
    TempHome home;
    EXPECT_EQ(RunVardeo("settings set CertificateName 'Sales Seal'").status, 0);
    EXPECT_EQ(RunVardeo("settings set sendemail 1").status, 0);
    EXPECT_EQ(RunVardeo("settings set SaveDir /srv/out/").status, 0);
    EXPECT_EQ(RunVardeo("settings get SendEmail").output, "1\n");
    EXPECT_EQ(RunVardeo("settings get SaveDir").output, "/srv/out\n");

    OffscreenApplication();
    CMonitorDlg dlg;
    dlg.LoadSettings();
    EXPECT_EQ(dlg.m_strCertificateName, "Sales Seal");
    EXPECT_EQ(dlg.m_nSendEmail, 1u);
    EXPECT_EQ(dlg.m_strSaveDir, "/srv/out");

    EXPECT_EQ(RunVardeo("settings set SendEmail 0").status, 0);
    EXPECT_EQ(CMonitorSettings::Load().m_nSendEmail, CMonitorSettings::kSendByEmail);
}

TEST(SettingsCommand, RelativeSaveDirIsStoredAbsolute) {
    TempHome home;
    EXPECT_EQ(RunVardeo("settings set SaveDir out").status, 0);
    char* cwd = ::getcwd(nullptr, 0);
    EXPECT_EQ(CMonitorSettings::Load().m_strSaveDir, std::string(cwd) + "/out");
    std::free(cwd);
}

TEST(SettingsCommand, WrongUseIsRefusedAndStoresNothing) {
    TempHome home;
    const std::vector<std::pair<const char*, int>> cases = {
        {"settings set SendEmail yes", 1}, {"settings set SendEmail 2", 1},
        {"settings set Colour red", 2},    {"settings get Colour", 2},
        {"settings set SaveDir", 2},       {"settings", 2},
        {"settings remove SaveDir", 2},
    };
    for (const auto& [args, status] : cases) {
        Outcome r = RunVardeo(args);
        EXPECT_EQ(r.status, status) << args << ": " << r.output;
        EXPECT_NE(r.output.find("vardeo"), std::string::npos) << args << ": " << r.output;
    }
    CMonitorSettings settings = CMonitorSettings::Load();
    EXPECT_EQ(settings.m_nSendEmail, CMonitorSettings::kSendByEmail);
    EXPECT_EQ(settings.m_strSaveDir, "");
}

} // namespace
