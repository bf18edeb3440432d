// The certificate store, provider, hashing and message-signing calls the
// signer makes, on OpenSSL 3.
//
// The current user's "My" store lists the private directory
// vardeo::CertificateStoreDir() (see CertificateStore.h), then the NSS
// database and the PKCS #11 tokens (see CCertificateSources.h). Keys of the
// private directory belong to the provider "Vardeo Software Key Store", which
// uses RSA and EC keys: a certificate there whose key is missing, unreadable,
// of another type or not matching its public key has no usable key and
// CryptAcquireCertificatePrivateKey fails for it. The provider of a key in the
// NSS database or on a token is named after the token ("NSS Certificate DB",
// the token's label); those certificates are listed only with a key that can
// sign (RSA or EC). A key that needs a PIN or passphrase asks for it through
// CPinPrompt when CryptSignMessage signs, never while listing.
//
// Every function reports like the system it stands in for: BOOL (or a handle,
// or a count) as result, and on failure the thread's last-error code
// (GetLastError), which is a system error code or one of the HRESULT-style
// codes below, so a caller can print it with "%08X". No function throws, and
// no function writes key material anywhere.
//
// Handles are checked against the live handles of their kind: one never
// issued, or already closed and not yet reused for a new object, fails with
// ERROR_INVALID_HANDLE (E_INVALIDARG for certificate contexts, NTE_BAD_HASH
// for hashes). Contexts returned by the store functions
// stay valid after CertCloseStore until CertFreeCertificateContext.
#pragma once

#include "platform/WinTypes.h"

// ---- blobs and structures -------------------------------------------------
struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

// The parts of a certificate the signer reads. Issuer and Subject are the DER
// encodings of the names; SerialNumber holds the serial's bytes with the
// least significant byte first, as the system keeps them.
struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CERT_NAME_BLOB Issuer;
    CERT_NAME_BLOB Subject;
};
using PCERT_INFO = CERT_INFO*;

using HCERTSTORE = void*;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;
using ALG_ID = UINT;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRL_CONTEXT; // never built here: a message carries no revocation lists
using PCCRL_CONTEXT = const CRL_CONTEXT*;

struct CRYPT_ATTRIBUTE; // never built here: messages carry no attributes
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CERT_ISSUER_SERIAL_NUMBER {
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
};

struct CERT_ID {
    DWORD dwIdChoice;
    union {
        CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
        CRYPT_HASH_BLOB KeyId;
        CRYPT_HASH_BLOB HashId;
    };
};
using PCERT_ID = CERT_ID*;

struct CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    PCCRL_CONTEXT* rgpMsgCrl;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

// ---- constants ------------------------------------------------------------
constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// Store providers are passed as small numbers in the name argument.
#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(9)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

constexpr DWORD CERT_SYSTEM_STORE_LOCATION_SHIFT = 16;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER_ID = 1;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = CERT_SYSTEM_STORE_CURRENT_USER_ID
                                                 << CERT_SYSTEM_STORE_LOCATION_SHIFT;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;

constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;

constexpr DWORD CERT_ID_ISSUER_SERIAL_NUMBER = 1;
constexpr DWORD CERT_ID_KEY_IDENTIFIER = 2;
constexpr DWORD CERT_ID_SHA1_HASH = 3;

constexpr DWORD CERT_COMPARE_SHIFT = 16;
constexpr DWORD CERT_COMPARE_ANY = 0;
constexpr DWORD CERT_COMPARE_CERT_ID = 16;
constexpr DWORD CERT_FIND_ANY = CERT_COMPARE_ANY << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_CERT_ID = CERT_COMPARE_CERT_ID << CERT_COMPARE_SHIFT;

constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD PP_NAME = 4;

constexpr ALG_ID CALG_SHA1 = 0x00008004;
constexpr DWORD HP_ALGID = 0x0001;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"

// Error codes of the provider and message layers (GetLastError values).
constexpr DWORD NTE_BAD_HASH = 0x80090002;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
constexpr DWORD NTE_NO_MEMORY = 0x8009000E;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr DWORD NTE_FAIL = 0x80090020;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200B;
// No usable timestamp came from the timestamp server.
constexpr DWORD TRUST_E_TIME_STAMP = 0x80096005;
// Smart-card results, for keys on a token.
constexpr DWORD SCARD_W_REMOVED_CARD = 0x80100069;
constexpr DWORD SCARD_W_WRONG_CHV = 0x8010006B;
constexpr DWORD SCARD_W_CHV_BLOCKED = 0x8010006C;
constexpr DWORD SCARD_W_CANCELLED_BY_USER = 0x8010006E;

// The one provider: the name CryptGetProvParam(PP_NAME) gives for keys kept
// in the store, and the name CryptAcquireContextA accepts.
#define VARDEO_KEY_STORE_PROVIDER "Vardeo Software Key Store"

// ---- functions ------------------------------------------------------------
extern "C" {

// Opens the current user's system store "My" (the only system store here;
// the name is matched without regard to case). The store lists the
// certificates present when it was opened, in the order they were imported.
// A store directory that does not exist yet is an empty store; one that is
// not a private directory of this user fails with ERROR_ACCESS_DENIED.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv,
                         DWORD dwFlags, const void* pvPara);
// Closes the handle; contexts still held stay usable.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// The certificate after pPrevCertContext (the first one for null), or null
// with CRYPT_E_NOT_FOUND at the end. pPrevCertContext is always freed.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);

// Finds by CERT_FIND_ANY or CERT_FIND_CERT_ID (issuer and serial number, or
// the SHA-1 hash of the encoded certificate). Null with CRYPT_E_NOT_FOUND
// when nothing (more) matches; pPrevCertContext is always freed.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                          DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// CERT_NAME_FRIENDLY_DISPLAY_TYPE: the friendly name given at import, else
// the subject's common name, else the value of its first naming attribute.
// CERT_NAME_SIMPLE_DISPLAY_TYPE: the same without the friendly name. Returns
// the characters written including the terminating zero (always at least 1);
// a longer name is cut to fit, never inside a UTF-8 sequence. With a null
// buffer or a size of 0, returns the size needed.
DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPSTR pszNameString, DWORD cchNameString);

// A provider handle that holds the certificate's RSA or EC key. The caller
// releases it with CryptReleaseContext (*pfCallerFreeProv is TRUE).
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProv,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProv);

// PP_NAME: the provider's name with its terminating zero. A null pbData
// gives the size; a short buffer fails with ERROR_MORE_DATA and the size.
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags);

// A provider context for hashing: the store provider (by name, or the
// default for null), type PROV_RSA_FULL, the default container (null) and
// flags 0 or CRYPT_VERIFYCONTEXT. Named containers do not exist here
// (NTE_BAD_KEYSET); another provider name fails with NTE_KEYSET_NOT_DEF.
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

// SHA-1 (CALG_SHA1) without a key. After the value has been read the hash
// takes no more data (NTE_BAD_HASH_STATE).
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                     HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
// HP_HASHVAL (the digest), HP_HASHSIZE (a DWORD), HP_ALGID (a DWORD).
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);

// A PKCS #7 SignedData message in DER, signed with the key of
// pSignPara->pSigningCert: one signer, the digest algorithm named by
// HashAlgorithm (a digest or an RSA signature algorithm, e.g. sha1RSA), no
// authenticated or unauthenticated attributes, the certificates of
// rgpMsgCert, and unless fDetachedSignature the data as its content (then
// exactly one item). A null pbSignedBlob gives the size; a short buffer fails
// with ERROR_MORE_DATA and the size. Revocation lists, attributes, flags and
// inner content types are not supported (E_INVALIDARG).
BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                      BYTE* pbSignedBlob, DWORD* pcbSignedBlob);

} // extern "C"
