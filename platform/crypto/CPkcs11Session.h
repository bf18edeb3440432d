// A read-only session with the token in one slot of a PKCS #11 module: finding
// objects, reading their attributes, logging in and signing. The session
// holds its module, so the module stays initialised while it lives; closing
// the last session of a token does not log out (only finalising the module
// does).
//
// Calls return the module's CK_RV; nothing throws. PINs pass through as
// arguments only: this class keeps no copy.
#pragma once

#include "platform/crypto/CPkcs11Module.h"

#include <memory>
#include <string>
#include <vector>

class CPkcs11Session {
public:
    // A session with the token in `slot`; null with the reason in `rv`.
    static std::shared_ptr<CPkcs11Session> Open(std::shared_ptr<CPkcs11Module> module,
                                                CK_SLOT_ID slot, CK_RV& rv);
    ~CPkcs11Session();
    CPkcs11Session(const CPkcs11Session&) = delete;
    CPkcs11Session& operator=(const CPkcs11Session&) = delete;

    CPkcs11Module& Module() const { return *m_module; }
    CK_SLOT_ID Slot() const { return m_slot; }

    // Objects of class `objectClass` (and with CKA_ID `id`, when given), at
    // most kMaxObjects of them.
    static constexpr CK_ULONG kMaxObjects = 1024;
    std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS objectClass,
                                       const std::vector<unsigned char>* id = nullptr) const;
    // The value of one attribute; false when the object has none or hides it.
    // Values larger than kMaxAttributeBytes are refused.
    static constexpr CK_ULONG kMaxAttributeBytes = 256 * 1024;
    bool Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   std::vector<unsigned char>& value) const;
    // A CK_BBOOL or CK_ULONG attribute; `fallback` when it cannot be read.
    bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool fallback) const;
    bool Number(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG& value) const;

    // True when the user is logged in to the token (through any session of
    // this process).
    bool LoggedIn() const;
    // C_Login as the user (CKU_USER), or for one operation
    // (CKU_CONTEXT_SPECIFIC). A null `pin` lets the token's own PIN pad ask.
    CK_RV Login(CK_USER_TYPE user, const std::string* pin);

    CK_RV SignInit(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key);
    // C_Sign on the operation SignInit began; the signature into `signature`.
    CK_RV Sign(const unsigned char* data, std::size_t size, std::vector<unsigned char>& signature);

private:
    CPkcs11Session(std::shared_ptr<CPkcs11Module> module, CK_SLOT_ID slot,
                   CK_SESSION_HANDLE session);

    std::shared_ptr<CPkcs11Module> m_module;
    CK_SLOT_ID m_slot;
    CK_SESSION_HANDLE m_session;
};
