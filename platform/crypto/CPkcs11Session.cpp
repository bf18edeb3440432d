/*
 * Wraps one PKCS #11 session handle together with the module that owns it, and passes the handle
 * to the module's function list on each call. Variable-size values are read in two calls (the size
 * first, then the bytes) and capped at kMaxAttributeBytes; Flag and Number build on Attribute.
 * Sign must follow a SignInit on the same session. The destructor closes the handle before
 * m_module is released, so the module is still initialised at that moment.
 */
#include "platform/crypto/CPkcs11Session.h"

#include <cstring>

CPkcs11Session::CPkcs11Session(std::shared_ptr<CPkcs11Module> module, CK_SLOT_ID slot,
                               CK_SESSION_HANDLE session)
    : m_module(std::move(module)), m_slot(slot), m_session(session) {}

CPkcs11Session::~CPkcs11Session() {
    m_module->Functions()->C_CloseSession(m_session);
}

std::shared_ptr<CPkcs11Session> CPkcs11Session::Open(std::shared_ptr<CPkcs11Module> module,
                                                     CK_SLOT_ID slot, CK_RV& rv) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // The session is read-only because CKF_RW_SESSION is not set. On failure the module's code
    // stays in rv and no object is made.
    rv = module->Functions()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK)
        return nullptr;
    return std::shared_ptr<CPkcs11Session>(new CPkcs11Session(std::move(module), slot, session));
}

std::vector<CK_OBJECT_HANDLE> CPkcs11Session::Find(CK_OBJECT_CLASS objectClass,
                                                   const std::vector<unsigned char>* id) const {
    CK_FUNCTION_LIST* f = m_module->Functions();
    // The ID entry is sent only when `id` is given (count 2). A given but empty `id` still adds
    // it, with length zero.
    CK_ATTRIBUTE templ[2] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_ID, nullptr, 0}};
    CK_ULONG count = 1;
    if (id) {
        templ[1].pValue = const_cast<unsigned char*>(id->data());
        templ[1].ulValueLen = id->size();
        count = 2;
    }
    std::vector<CK_OBJECT_HANDLE> found;
    if (f->C_FindObjectsInit(m_session, templ, count) != CKR_OK)
        return found;
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG got = 0;
    // Handles are fetched in batches of 64 until the module returns none, reports an error or the
    // cap is reached. The last batch can overshoot: 1000 found plus 64 makes 1064, which is
    // trimmed to 1024 below.
    while (found.size() < kMaxObjects &&
           f->C_FindObjects(m_session, batch, sizeof batch / sizeof batch[0], &got) == CKR_OK &&
           got > 0)
        found.insert(found.end(), batch, batch + got);
    // This runs even after a failed C_FindObjects, since a session allows only one active search
    // and the next C_FindObjectsInit would otherwise be refused.
    f->C_FindObjectsFinal(m_session);
    if (found.size() > kMaxObjects)
        found.resize(kMaxObjects);
    return found;
}

bool CPkcs11Session::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                               std::vector<unsigned char>& value) const {
    CK_FUNCTION_LIST* f = m_module->Functions();
    CK_ATTRIBUTE attr{type, nullptr, 0};
    // The first call passes no buffer and only learns the length. Unavailable (sensitive) values
    // and anything over the cap are refused before any allocation.
    if (f->C_GetAttributeValue(m_session, object, &attr, 1) != CKR_OK ||
        attr.ulValueLen == CK_UNAVAILABLE_INFORMATION || attr.ulValueLen > kMaxAttributeBytes)
        return false;
    value.resize(attr.ulValueLen);
    attr.pValue = value.data();
    // A length larger than the buffer is refused rather than trusted; a smaller one trims the
    // vector.
    if (f->C_GetAttributeValue(m_session, object, &attr, 1) != CKR_OK ||
        attr.ulValueLen > value.size())
        return false;
    value.resize(attr.ulValueLen);
    return true;
}

bool CPkcs11Session::Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool fallback) const {
    std::vector<unsigned char> value;
    // CK_BBOOL is one byte, so any other size counts as unreadable and yields `fallback`.
    if (!Attribute(object, type, value) || value.size() != sizeof(CK_BBOOL))
        return fallback;
    return value[0] != CK_FALSE;
}

bool CPkcs11Session::Number(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                            CK_ULONG& number) const {
    std::vector<unsigned char> value;
    // The size must equal this platform's CK_ULONG exactly, for example 8 bytes where unsigned
    // long is 64-bit.
    if (!Attribute(object, type, value) || value.size() != sizeof(CK_ULONG))
        return false;
    std::memcpy(&number, value.data(), sizeof number);
    return true;
}

bool CPkcs11Session::LoggedIn() const {
    CK_SESSION_INFO info{};
    if (m_module->Functions()->C_GetSessionInfo(m_session, &info) != CKR_OK)
        return false;
    // Only the read-only and read-write user states count; SO and public states return false.
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

CK_RV CPkcs11Session::Login(CK_USER_TYPE user, const std::string* pin) {
    // C_Login only reads the PIN; the const_cast exists to fit the non-const C parameter.
    CK_UTF8CHAR* text =
        pin ? reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin->data())) : nullptr;
    CK_RV rv = m_module->Functions()->C_Login(m_session, user, text, pin ? pin->size() : 0);
    // An existing login counts as success, so callers need not check LoggedIn first.
    return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

CK_RV CPkcs11Session::SignInit(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key) {
    CK_MECHANISM mech{mechanism, nullptr, 0};
    return m_module->Functions()->C_SignInit(m_session, &mech, key);
}

CK_RV CPkcs11Session::Sign(const unsigned char* data, std::size_t size,
                           std::vector<unsigned char>& signature) {
    CK_FUNCTION_LIST* f = m_module->Functions();
    CK_ULONG length = 0;
    CK_BYTE_PTR in = const_cast<CK_BYTE_PTR>(data);
    // The call with no output buffer only reports the length and leaves the operation active for
    // the second call.
    CK_RV rv = f->C_Sign(m_session, in, size, nullptr, &length);
    if (rv != CKR_OK)
        return rv;
    if (length == 0 || length > kMaxAttributeBytes)
        return CKR_GENERAL_ERROR;
    signature.resize(length);
    rv = f->C_Sign(m_session, in, size, signature.data(), &length);
    // The second call may report fewer bytes than the first estimate (ECDSA can), so the vector is
    // trimmed to it.
    if (rv == CKR_OK)
        signature.resize(length);
    return rv;
}
