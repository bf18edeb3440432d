#include "platform/crypto/CPkcs11Module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Modules in use, by path and initialisation text. Entries of modules that
// have been let go expire by themselves.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, std::weak_ptr<CPkcs11Module>>& Registry() {
    static std::map<std::string, std::weak_ptr<CPkcs11Module>> modules;
    return modules;
}

std::string RvText(CK_RV rv) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(rv));
    return text;
}

} // namespace

CPkcs11Module::CPkcs11Module(std::string path, CK_FUNCTION_LIST* functions)
    : m_strPath(std::move(path)), m_pFunctions(functions) {}

CPkcs11Module::~CPkcs11Module() {
    if (m_bFinalize)
        m_pFunctions->C_Finalize(nullptr);
}

std::shared_ptr<CPkcs11Module> CPkcs11Module::Open(const std::string& path,
                                                   const std::string& initArgs, std::string& why) {
    std::lock_guard lock(RegistryMutex());
    const std::string key = path + '\n' + initArgs;
    auto& registry = Registry();
    if (auto it = registry.find(key); it != registry.end()) {
        if (auto module = it->second.lock())
            return module;
        registry.erase(it);
    }

    // A driver that was uninstalled must be reported, not searched for
    // elsewhere under the same name.
    struct stat st {};
    if (path.find('/') != std::string::npos && ::stat(path.c_str(), &st) != 0) {
        why = path + ": the module is not installed (no such file)";
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* error = ::dlerror();
        why = path + ": cannot be loaded: " + (error ? error : "unknown error");
        return nullptr;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* functions = nullptr;
    if (!getList || getList(&functions) != CKR_OK || !functions || !functions->C_Initialize) {
        ::dlclose(handle);
        why = path + ": not a PKCS #11 module";
        return nullptr;
    }
    ::dlclose(handle); // RTLD_NODELETE keeps it mapped

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = initArgs.empty() ? nullptr : const_cast<char*>(initArgs.c_str());
    CK_RV rv = functions->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        why = path + ": the module refused to start (" + RvText(rv) + ")";
        return nullptr;
    }
    // Already initialised means someone else in this process (not us) holds
    // it; it is then theirs to finalise.
    std::shared_ptr<CPkcs11Module> module(new CPkcs11Module(path, functions));
    module->m_bFinalize = rv == CKR_OK;
    registry[key] = module;
    return module;
}

std::vector<CK_SLOT_ID> CPkcs11Module::SlotsWithToken() const {
    std::vector<CK_SLOT_ID> slots;
    CK_ULONG count = 0;
    if (m_pFunctions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0)
        return slots;
    // A reader may appear between the two calls: ask again while it grows.
    for (int tries = 0; tries < 4; ++tries) {
        slots.resize(count);
        CK_RV rv = m_pFunctions->C_GetSlotList(CK_TRUE, slots.data(), &count);
        if (rv == CKR_OK) {
            slots.resize(count);
            return slots;
        }
        if (rv != CKR_BUFFER_TOO_SMALL)
            break;
    }
    slots.clear();
    return slots;
}

CK_RV CPkcs11Module::TokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& info) const {
    info = CK_TOKEN_INFO{};
    return m_pFunctions->C_GetTokenInfo(slot, &info);
}

std::string CPkcs11Module::Text(const CK_UTF8CHAR* field, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(field), size);
    const std::size_t end = text.find_last_not_of(" \0", std::string::npos, 2);
    text.resize(end == std::string::npos ? 0 : end + 1);
    // A zero byte would end the text early wherever it goes on as C text.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}
