// One PKCS #11 module (a smart-card driver, a software token, NSS's softoken)
// loaded into this process and initialised.
//
// A module is loaded once per path and initialisation text: Open hands out
// the module already loaded while anyone still holds it, so two users in one
// process never initialise or finalise it under each other. The last holder
// to let go finalises it (C_Finalize), which ends every session and login.
// The shared object itself stays mapped for the rest of the process: drivers
// are not all safe to unload.
//
// `initArgs` is passed to C_Initialize as the reserved argument, which is how
// NSS's softoken learns which database to open; other modules get none.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <vector>

class CPkcs11Module {
public:
    // The module at `path`, loaded and initialised; null with a reason in
    // `why` when the file is missing, is no PKCS #11 module or refuses to
    // initialise.
    static std::shared_ptr<CPkcs11Module> Open(const std::string& path, const std::string& initArgs,
                                               std::string& why);

    ~CPkcs11Module();
    CPkcs11Module(const CPkcs11Module&) = delete;
    CPkcs11Module& operator=(const CPkcs11Module&) = delete;

    const std::string& Path() const { return m_strPath; }
    CK_FUNCTION_LIST* Functions() const { return m_pFunctions; }

    // The slots that hold a token now, in the module's order.
    std::vector<CK_SLOT_ID> SlotsWithToken() const;
    // The token in `slot`; CKR_OK or why not.
    CK_RV TokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& info) const;

    // A PKCS #11 fixed-width text field (blank-padded, not terminated) as a
    // string without the padding.
    static std::string Text(const CK_UTF8CHAR* field, std::size_t size);

private:
    CPkcs11Module(std::string path, CK_FUNCTION_LIST* functions);

    std::string m_strPath;
    CK_FUNCTION_LIST* m_pFunctions = nullptr;
    bool m_bFinalize = true; // false when another part of the process initialised it
};
