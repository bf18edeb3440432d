/*
 * Checks the file-backed registry under a private home from TempHome. Key and value names match
 * without regard to case but keep the case they were created with, and names that could leave
 * their parent are refused. Handle and access checks give the system's error codes, and a write
 * cut off by SIGKILL never leaves a partly written value. The fixture's Create opens or makes a
 * key with full access, and SetString stores a REG_SZ with its NUL, so the sizes reported back
 * count one byte more than the text.
 */
#include "platform/Registry.h"
#include "tests/support/TempHome.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

class RegistryTest : public ::testing::Test {
protected:
    TempHome home;

    // Records a failure naming the path when the key cannot be created, then returns whatever
    // handle was written, which is null if none was.
    HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << path;
        return key;
    }
    static LONG SetString(HKEY key, const char* name, const std::string& value) {
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1));
    }
};

TEST_F(RegistryTest, StringAndDwordValuesPersistAcrossHandles) {
    HKEY key = Create(HKEY_CURRENT_USER, "software\\Vardeo");
    // The value holds a backslash, a tab and a newline, so the store must keep bytes that a
    // line-based format would split or escape.
    ASSERT_EQ(SetString(key, "SaveDir", "/home/u/Signed PDFs\\x\ty\n"), ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, "SendEmail", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY again = nullptr;
    // Both path parts are opened in a different case and still find the values written above.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\vardeo", 0, KEY_READ, &again),
              ERROR_SUCCESS);
    std::string s;
    EXPECT_TRUE(RegGetString(again, "savedir", s)); // value names ignore case too
    EXPECT_EQ(s, "/home/u/Signed PDFs\\x\ty\n");
    DWORD d = 0;
    EXPECT_TRUE(RegGetDword(again, "SendEmail", d));
    EXPECT_EQ(d, 1u);
    // A REG_SZ value is not read as a DWORD; the call returns false rather than reinterpreting the
    // bytes.
    EXPECT_FALSE(RegGetDword(again, "SaveDir", d)); // wrong type
    EXPECT_EQ(RegQueryValueExA(again, "Missing", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}

TEST_F(RegistryTest, QueryReportsSizesLikeTheSystem) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Ports\\Vardeo1:");
    ASSERT_EQ(SetString(key, "Description", "Vardeo Port"), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Description", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // "Vardeo Port" is 11 characters, which makes 12 bytes with the NUL.
    EXPECT_EQ(size, 12u); // NUL included
    char small[4];
    size = sizeof small;
    // A buffer that is too small gives ERROR_MORE_DATA and still reports the full 12 bytes, so the
    // caller can retry with enough room.
    EXPECT_EQ(
        RegQueryValueExA(key, "Description", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    char buf[64];
    size = sizeof buf;
    EXPECT_EQ(
        RegQueryValueExA(key, "Description", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(buf, "Vardeo Port");
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesThatWouldLeaveTheirParentAreRefused) {
    HKEY ports = Create(HKEY_LOCAL_MACHINE, "Ports");
    // Each of these is refused: dot names, forward slashes, a backslash path that climbs with
    // "..", an empty segment between two backslashes, and a leading backslash. Create and open
    // refuse them alike.
    for (const char* bad : {"..", ".", "a/b", "../../etc", "x\\..\\y", "a\\\\b", "\\lead"}) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(ports, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER)
            << bad;
        EXPECT_EQ(RegOpenKeyExA(ports, bad, 0, KEY_READ, &key), ERROR_INVALID_PARAMETER) << bad;
    }
    // A 256-character name is refused as well.
    std::string longName(256, 'p');
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(ports, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(ports);
}

TEST_F(RegistryTest, EnumerationKeepsStoredCaseAndDeleteNeedsNoChildren) {
    HKEY ports = Create(HKEY_LOCAL_MACHINE, "Ports");
    DWORD disposition = 0;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(ports, "Vardeo2:", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              &disposition),
              ERROR_SUCCESS);
    // The second create, in another case, opens the same key and reports REG_OPENED_EXISTING_KEY.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExA(ports, "VARDEO2:", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY); // same key, other case
    RegCloseKey(k);
    RegCloseKey(Create(ports, "vardeo1:"));

    char name[64];
    // Index 0 is "vardeo1:", although it was created last. The order is therefore neither creation
    // order nor byte order, in which 'V' would sort first. Each name comes back in the case it was
    // created with.
    ASSERT_EQ(RegEnumKeyA(ports, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "vardeo1:");
    ASSERT_EQ(RegEnumKeyA(ports, 1, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Vardeo2:");
    EXPECT_EQ(RegEnumKeyA(ports, 2, name, sizeof name), ERROR_NO_MORE_ITEMS);
    // A 3-byte buffer cannot hold "vardeo1:" with its NUL, so the call gives ERROR_MORE_DATA.
    EXPECT_EQ(RegEnumKeyA(ports, 0, name, 3), ERROR_MORE_DATA);

    // An empty path opens the root of the hive itself.
    HKEY root = Create(HKEY_LOCAL_MACHINE, "");
    // A key that still has sub-keys cannot be deleted. The delete of "VARDEO1:" matches without
    // regard to case, so the second delete finds nothing.
    EXPECT_EQ(RegDeleteKeyA(root, "Ports"), ERROR_ACCESS_DENIED); // has sub-keys
    EXPECT_EQ(RegDeleteKeyA(ports, "VARDEO1:"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(ports, "Vardeo1:"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(root);
    RegCloseKey(ports);
}

TEST_F(RegistryTest, HandlesAreCheckedAndAccessIsEnforced) {
    HKEY key = Create(HKEY_CURRENT_USER, "software\\Vardeo");
    RegCloseKey(key);
    // Closing a handle twice fails, and the closed handle is refused for writes as well.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetString(key, "x", "y"), ERROR_INVALID_HANDLE);

    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\Vardeo", 0, KEY_READ, &readOnly),
              ERROR_SUCCESS);
    // A handle opened with KEY_READ cannot set values.
    EXPECT_EQ(SetString(readOnly, "x", "y"), ERROR_ACCESS_DENIED);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_ALL_ACCESS, &parent),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(parent, "Vardeo"), ERROR_SUCCESS);
    // Once the key is deleted through its parent, a handle still open on it reports
    // ERROR_KEY_DELETED rather than reading stale data.
    EXPECT_EQ(RegQueryValueExA(readOnly, "x", nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    RegCloseKey(readOnly);
    RegCloseKey(parent);
}

// A writer killed at any moment leaves the old or the new value, never a torn one.
TEST_F(RegistryTest, ValueSurvivesWriterKilledMidWrite) {
    HKEY key = Create(HKEY_CURRENT_USER, "software\\Vardeo");
    // The two values differ in both length and content, so any mix of them, or a cut in either,
    // fails the check below.
    const std::string oldValue(200000, 'o');
    const std::string newValue(300000, 'n');
    ASSERT_EQ(SetString(key, "CertificateName", oldValue), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, "SaveDir", "/keep/me"), ERROR_SUCCESS);

    // Each round forks a child that rewrites the value in a tight loop, then kills it after a
    // sleep that starts at 2 ms and grows by 1.5 ms a round, up to 30.5 ms in round 19. This makes
    // the kills land at different points of a write.
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves the loop only by SIGKILL, so none of the test code after it runs in
            // the child.
            for (;;) {
                SetString(key, "CertificateName", newValue);
                SetString(key, "CertificateName", oldValue);
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        std::string seen;
        ASSERT_TRUE(RegGetString(key, "CertificateName", seen)) << "round " << round;
        ASSERT_TRUE(seen == oldValue || seen == newValue) << "torn value of " << seen.size();
        // A write to one value must leave the other values of the same key intact.
        std::string other;
        ASSERT_TRUE(RegGetString(key, "SaveDir", other));
        ASSERT_EQ(other, "/keep/me");
    }
    // The key stays writable after writers died holding its lock.
    EXPECT_EQ(SetString(key, "CertificateName", "after"), ERROR_SUCCESS);
    RegCloseKey(key);
}
