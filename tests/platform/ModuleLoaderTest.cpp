/*
 * Loads the module built from TestModule.cpp through the LoadLibraryA emulation and watches its
 * DllMain calls in the VARDEO_TEST_DLLMAIN variable, which ScopedEnv sets up for each test. Loads
 * are counted: DllMain sees one attach on the first load and one detach only when the last
 * reference is freed. Lookups of missing exports and modules, and the mapping of system module
 * names, report system error codes.
 */
#include "platform/ModuleLoader.h"
#include "platform/LastError.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

TEST(ModuleLoader, CallsDllMainOnFirstLoadAndLastFree) {
    ScopedEnv log("VARDEO_TEST_DLLMAIN", std::nullopt);
    HMODULE a = LoadLibraryA(VARDEO_TEST_MODULE);
    ASSERT_NE(a, nullptr);
    HMODULE b = LoadLibraryA(VARDEO_TEST_MODULE);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(std::getenv("VARDEO_TEST_DLLMAIN"), "attach;");
    auto answer = GetProc<int (*)()>(a, "TestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(a, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    char path[512];
    DWORD n = GetModuleFileNameA(a, path, sizeof path);
    EXPECT_EQ(std::string(path, n), VARDEO_TEST_MODULE);
    char tiny[4];
    // A 4-byte buffer holds only 3 characters before the NUL, so the name is cut to 3 and
    // ERROR_INSUFFICIENT_BUFFER is set.
    EXPECT_EQ(GetModuleFileNameA(a, tiny, sizeof tiny), 3u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_STREQ(std::getenv("VARDEO_TEST_DLLMAIN"), "attach;");
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_STREQ(std::getenv("VARDEO_TEST_DLLMAIN"), "attach;detach;");
    // The count has already reached zero, so a further FreeLibrary fails.
    EXPECT_FALSE(FreeLibrary(a));
}

TEST(ModuleLoader, RefusingDllMainFailsTheLoad) {
    ScopedEnv log("VARDEO_TEST_DLLMAIN", std::nullopt);
    ScopedEnv refuse("VARDEO_TEST_DLLMAIN_REFUSE", "1");
    EXPECT_EQ(LoadLibraryA(VARDEO_TEST_MODULE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
}

TEST(ModuleLoader, MissingModuleAndSystemNames) {
    EXPECT_EQ(LoadLibraryA("libno-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // System module names map to the project's shared libraries. Only the file name is checked, so
    // the directory is free to differ.
    EXPECT_NE(ResolveModuleName("MAPI32.DLL").find("libvardmapi.so"), std::string::npos);
    EXPECT_NE(ResolveModuleName("winspool.drv").find("libvardwinspool.so"), std::string::npos);
    char exe[512];
    // A null module names the running executable.
    EXPECT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
}
