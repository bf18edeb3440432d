/*
 * Implements the registry calls over a directory tree. Each key is a directory whose sub-keys sit
 * under its "keys" directory and whose values sit in its "values" file, with a "lock" file beside
 * them. Every call first turns its handle into a directory through ResolveBase, which maps the two
 * roots to RegistryRoot and checks any other handle against the set of live handles. Sub-key paths
 * are split by SplitPath and resolved one part at a time with a case-insensitive FindChild, so the
 * stored spelling goes into the path. Value changes reread, edit and rewrite the whole values file
 * under the key's lock file, through RegistryText.
 */
#include "platform/Registry.h"

#include "platform/CFileLock.h"
#include "platform/Environment.h"
#include "platform/FdIo.h"
#include "platform/LastError.h"
#include "platform/RegistryText.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// An open key: the directory it resolves to and the access mask asked for when it was opened. Only
// pointers held in LiveHandles are ever read, so a closed or made-up handle gives
// ERROR_INVALID_HANDLE instead of being followed.
struct HKEY__ {
    std::string dir;
    REGSAM access = 0;
};

namespace {

// Each name starts with '/' so that appending it to a key's directory gives a path inside that
// key.
constexpr const char* kValuesFile = "/values";
constexpr const char* kKeysDir = "/keys";
constexpr const char* kLockFile = "/lock";

// Guards LiveHandles. ResolveBase copies a handle's fields while holding it, and RegCloseKey
// removes a handle while holding it, so a handle is freed only after no caller can still be
// copying from it.
std::mutex g_handlesMutex;
// Allocated once and never destroyed, so the set still exists even during static destruction.
std::set<HKEY>& LiveHandles() {
    static auto* handles = new std::set<HKEY>;
    return *handles;
}

bool IsPredefined(HKEY key) {
    return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// lstat does not follow links, so a symbolic link to a directory counts as no key. ListChildren
// skips it, and a handle whose directory was replaced by a link reports ERROR_KEY_DELETED.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only ASCII letters fold. Bytes of other characters compare as they are, so such names match only
// with the exact same bytes.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// Orders children for RegEnumKeyA. Two names that differ only in case compare equal, so their
// relative order after std::sort is not fixed.
bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(x) < LowerAscii(y);
    });
}

bool ValidPart(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.size() <= kMaxKeyNameBytes &&
           part.find('/') == std::string::npos;
}

// Splits "a\b\c" into its parts; null or "" gives none.
LONG SplitPath(LPCSTR subKey, std::vector<std::string>& parts) {
    parts.clear();
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    std::string path = subKey;
    std::size_t start = 0;
    // For "Software\Vardeo" the loop yields "Software" and "Vardeo". A doubled or trailing
    // backslash yields an empty part, which refuses the whole path.
    while (true) {
        std::size_t sep = path.find('\\', start);
        std::string part = path.substr(start, sep == std::string::npos ? sep : sep - start);
        if (!ValidPart(part))
            return ERROR_INVALID_PARAMETER;
        parts.push_back(part);
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
    return ERROR_SUCCESS;
}

// Lists the sub-keys of the key at `dir`: the directories under its keys directory, sorted without
// regard to case. A key with no keys directory, or one that cannot be opened, has none.
std::vector<std::string> ListChildren(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir((dir + kKeysDir).c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && IsDirectory(dir + kKeysDir + "/" + name))
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), LessNoCase);
    return names;
}

// The stored name of the child of `dir` that matches `name`, or empty.
std::string FindChild(const std::string& dir, const std::string& name) {
    // A linear search through a fresh listing, so each path part costs one directory read.
    for (const std::string& child : ListChildren(dir))
        if (EqualsNoCase(child, name))
            return child;
    return {};
}

// Resolves a handle to its directory and access mask.
LONG ResolveBase(HKEY key, std::string& dir, REGSAM& access) {
    // The roots always open with full access. Their directory is made on first use: private (0700)
    // for the user's hive, readable by others (0755) for the machine's.
    if (IsPredefined(key)) {
        bool user = key == HKEY_CURRENT_USER;
        dir = vardeo::RegistryRoot(user);
        access = KEY_ALL_ACCESS;
        if (!IsDirectory(dir) && !vardeo::MakeDirectories(dir, user ? 0700 : 0755))
            return ErrorFromErrno(errno);
        return ERROR_SUCCESS;
    }
    {
        std::lock_guard lock(g_handlesMutex);
        if (!key || !LiveHandles().count(key))
            return ERROR_INVALID_HANDLE;
        dir = key->dir;
        access = key->access;
    }
    // Checked after the mutex is released. A key deleted through another handle, or by another
    // process, reports ERROR_KEY_DELETED rather than a missing value.
    if (!IsDirectory(dir))
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

HKEY NewHandle(const std::string& dir, REGSAM access) {
    auto* key = new HKEY__{dir, access};
    std::lock_guard lock(g_handlesMutex);
    LiveHandles().insert(key);
    return key;
}

// ---- values file -------------------------------------------------------

using Value = RegistryText::Value;

bool ReadWholeFile(const std::string& path, std::string& out) {
    // With O_NOFOLLOW, a values file that is a symbolic link fails to open, and the key then reads
    // as having no values.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buf[8192];
    ssize_t n;
    out.clear();
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
        // Stops after the first chunk that takes the text past 64 times kMaxValueBytes (64 MiB).
        // The text read so far is still returned and parsed.
        if (out.size() > 64 * kMaxValueBytes)
            break;
    }
    ::close(fd);
    return true;
}

// The key's values; none when the file is missing or unreadable.
std::vector<Value> LoadValues(const std::string& dir) {
    std::string text;
    if (!ReadWholeFile(dir + kValuesFile, text))
        return {};
    return RegistryText::Parse(text);
}

LONG StoreValues(const std::string& dir, const std::vector<Value>& values) {
    std::string text = RegistryText::Format(values);
    // The whole set is rewritten on every change, with mode 0644 so every user can read the
    // values.
    if (!vardeo::ReplaceFileAtomically(dir + kValuesFile, text.data(), text.size(), 0644))
        return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

std::vector<Value>::iterator FindValue(std::vector<Value>& values, const std::string& name) {
    return std::find_if(values.begin(), values.end(),
                        [&](const Value& v) { return EqualsNoCase(v.name, name); });
}

} // namespace

// The requested access is stored on the new handle as given, whatever the base allows, and the
// options are ignored. A null or empty subKey opens a fresh handle to the base key itself.
extern "C" LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string dir;
    REGSAM baseAccess;
    if (LONG rc = ResolveBase(key, dir, baseAccess))
        return rc;
    std::vector<std::string> parts;
    if (LONG rc = SplitPath(subKey, parts))
        return rc;
    // Each step appends the stored spelling. Opening "software" therefore finds a key made as
    // "Software", and the handle's path names the real directory.
    for (const std::string& part : parts) {
        std::string stored = FindChild(dir, part);
        if (stored.empty())
            return ERROR_FILE_NOT_FOUND;
        dir += std::string(kKeysDir) + "/" + stored;
    }
    try {
        *result = NewHandle(dir, access);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

// Walks the path like RegOpenKeyExA but makes each missing part. The reserved, class, options and
// security arguments are ignored.
extern "C" LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, void*,
                                PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string dir;
    REGSAM baseAccess;
    if (LONG rc = ResolveBase(key, dir, baseAccess))
        return rc;
    std::vector<std::string> parts;
    if (LONG rc = SplitPath(subKey, parts))
        return rc;
    bool created = false;
    for (const std::string& part : parts) {
        std::string stored = FindChild(dir, part);
        if (stored.empty()) {
            // Only the first missing part is checked against the base handle's access. baseAccess
            // becomes KEY_ALL_ACCESS after each step, so deeper parts are made without a check.
            if (!(baseAccess & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            // Readable by all whatever the umask: every user who prints reads
            // the machine's keys (a user's own hive is closed above them).
            std::string keys = dir + kKeysDir;
            if (!vardeo::MakeDirectories(keys + "/" + part, 0755))
                return ErrorFromErrno(errno);
            stored = FindChild(dir, part); // a racing creator may have used another case
            // ERROR_WRITE_FAULT when the directory just made cannot be found as a child
            // afterwards, for example because it was removed at once.
            if (stored.empty())
                return ERROR_WRITE_FAULT;
            // Once any part has been made, `created` stays true, so the disposition is
            // REG_CREATED_NEW_KEY even when only an intermediate part was new.
            created = true;
        }
        dir += std::string(kKeysDir) + "/" + stored;
        baseAccess = KEY_ALL_ACCESS;
    }
    try {
        *result = NewHandle(dir, access);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

extern "C" LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    // Null or empty is refused, so a key is deleted only through its parent or a root, never
    // through a handle to itself.
    if (!subKey || !*subKey)
        return ERROR_INVALID_PARAMETER;
    HKEY target = nullptr;
    // Opening resolves the case of each part and confirms the key exists. The handle is closed at
    // once and only the path is kept.
    if (LONG rc = RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, &target))
        return rc;
    std::string dir = target->dir;
    RegCloseKey(target);
    // Only children that are directories count here. Stray files under the keys directory make the
    // final rmdir fail instead.
    if (!ListChildren(dir).empty())
        return ERROR_ACCESS_DENIED;
    // Failures in these removals are ignored. A missing file is normal, and anything left behind
    // makes the final rmdir fail and report it.
    std::string keys = dir + kKeysDir;
    ::rmdir(keys.c_str());
    ::unlink((dir + kValuesFile).c_str());
    ::unlink((dir + kLockFile).c_str());
    // Leftovers of a writer that died before its rename.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(".values.", 0) == 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    if (::rmdir(dir.c_str()) < 0)
        return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

// Each call lists the children afresh, so keys added or removed between calls shift the indexes.
// nameSize counts the terminating zero: "abc" needs 4.
extern "C" LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    std::string dir;
    REGSAM access;
    if (LONG rc = ResolveBase(key, dir, access))
        return rc;
    if (!(access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    std::vector<std::string> children = ListChildren(dir);
    if (index >= children.size())
        return ERROR_NO_MORE_ITEMS;
    const std::string& child = children[index];
    if (!name || child.size() + 1 > nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, child.c_str(), child.size() + 1);
    return ERROR_SUCCESS;
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                 LPDWORD dataSize) {
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    std::string dir;
    REGSAM access;
    if (LONG rc = ResolveBase(key, dir, access))
        return rc;
    if (!(access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    std::vector<Value> values = LoadValues(dir);
    // A null valueName means the value with the empty name.
    auto it = FindValue(values, valueName ? valueName : "");
    if (it == values.end())
        return ERROR_FILE_NOT_FOUND;
    std::string bytes = it->data;
    // Strings are stored without a terminating zero, and one is added here: "abc" of type REG_SZ
    // reports 4 bytes.
    if (it->type == REG_SZ || it->type == REG_EXPAND_SZ)
        bytes += '\0';
    if (type)
        *type = it->type;
    if (!dataSize)
        return ERROR_SUCCESS;
    // The needed size goes back in *dataSize before the buffer is checked. A caller that gets
    // ERROR_MORE_DATA, or passed no buffer, thereby learns how much to allocate.
    DWORD available = *dataSize;
    *dataSize = static_cast<DWORD>(bytes.size());
    if (!data)
        return ERROR_SUCCESS;
    if (available < bytes.size())
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                               DWORD dataSize) {
    // The arguments are checked before any file is touched. A REG_DWORD must be exactly four
    // bytes.
    if (dataSize > kMaxValueBytes || (!data && dataSize))
        return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD && dataSize != sizeof(DWORD))
        return ERROR_INVALID_PARAMETER;
    std::string dir;
    REGSAM access;
    if (LONG rc = ResolveBase(key, dir, access))
        return rc;
    if (!(access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Value v;
    v.name = valueName ? valueName : "";
    v.type = type;
    v.data.assign(reinterpret_cast<const char*>(data), dataSize);
    // Strings are cut at their first zero, so the terminator callers pass is dropped: "ab\0" of 3
    // bytes stores "ab".
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        auto nul = v.data.find('\0');
        if (nul != std::string::npos)
            v.data.resize(nul);
    }
    // The read, change and rewrite all happen under the key's lock, so two writers of one key do
    // not lose each other's values. The lock is released only after StoreValues returns.
    CFileLock lock(dir + kLockFile);
    if (!lock.Held())
        return ErrorFromErrno(lock.Error());
    std::vector<Value> values = LoadValues(dir);
    auto it = FindValue(values, v.name);
    if (it != values.end()) {
        v.name = it->name; // keep the stored case of the name
        *it = std::move(v);
    } else {
        values.push_back(std::move(v));
    }
    return StoreValues(dir, values);
}

extern "C" LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    std::string dir;
    REGSAM access;
    if (LONG rc = ResolveBase(key, dir, access))
        return rc;
    if (!(access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    CFileLock lock(dir + kLockFile);
    if (!lock.Held())
        return ErrorFromErrno(lock.Error());
    std::vector<Value> values = LoadValues(dir);
    auto it = FindValue(values, valueName ? valueName : "");
    if (it == values.end())
        return ERROR_FILE_NOT_FOUND;
    values.erase(it);
    return StoreValues(dir, values);
}

// The roots need no closing. A handle not in the live set, including one already closed, gives
// ERROR_INVALID_HANDLE. A live handle is removed under the mutex and freed afterwards.
extern "C" LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    {
        std::lock_guard lock(g_handlesMutex);
        if (!key || !LiveHandles().erase(key))
            return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

// Asks for the size first, then reads into a buffer of that size. If the value grows between the
// two calls, the second read fails and false is returned. Trailing zero bytes are removed.
bool RegGetString(HKEY key, const char* valueName, std::string& out) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    std::string buffer(size, '\0');
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS)
        return false;
    buffer.resize(size);
    while (!buffer.empty() && buffer.back() == '\0')
        buffer.pop_back();
    out = buffer;
    return true;
}

// Reads straight into a four-byte buffer, so a value larger than that, of any type, gives
// ERROR_MORE_DATA and thus false.
bool RegGetDword(HKEY key, const char* valueName, DWORD& out) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    out = value;
    return true;
}
