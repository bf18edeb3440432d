// Where the user's certificates come from, listed together as the "My" store:
//
//   1. Vardeo's own store (CertificateStore), in import order;
//   2. the user's NSS database (Firefox, Chromium, LibreOffice, Evince sign
//      from it), reached through NSS's own softoken as a PKCS #11 module:
//      $VARDEO_NSS_DB when set (empty: no NSS database), else the setting
//      "NssDatabase", else sql:$HOME/.pki/nssdb; only when it exists;
//   3. every initialised token of every PKCS #11 module: the modules that
//      p11-kit lists for this program (its trust-policy modules left out, as
//      they hold no keys), or $VARDEO_PKCS11_MODULES when set (paths
//      separated by ':'; empty: none), followed by those of the setting
//      "Pkcs11Modules" (the same form).
//
// From the NSS database and the tokens only certificates whose private key
// can sign are listed: an RSA or EC key with the certificate's CKA_ID (for a
// token that is not logged in, a public key with that CKA_ID stands for the
// private key it hides). Each comes with its issuers among the certificates
// of the same database or token (the database's CA certificates, a card's
// certificates without a key), found by name and proven by signature, so that
// a signature can carry its chain. Within a token, certificates come in the
// token's order. The order is the same from one call to the next while nothing
// changes.
//
// Listing never asks for a PIN. A module that cannot be loaded and a token
// that cannot be read are skipped and reported in `problems`.
#pragma once

#include "platform/crypto/CryptoHandles.h"

#include <memory>
#include <string>
#include <vector>

class CCertificateSources {
public:
    static constexpr char kNssProvider[] = "NSS Certificate DB";
    // The module NSS ships its softoken as.
    static constexpr char kSoftokenModule[] = "libsoftokn3.so";

    // The settings that name the NSS database directory and further modules;
    // a program passes them in before listing (empty: none).
    static void Configure(const std::string& nssDatabase, const std::string& modules);

    // The NSS database directory that will be read ("sql:" taken off), or
    // empty when none is configured.
    static std::string NssDatabaseDir();
    // The PKCS #11 module paths that will be read, in order.
    static std::vector<std::string> ModulePaths();

    // Where the NSS database is when nothing names one: sql:$HOME/.pki/nssdb.
    static std::string DefaultNssDatabaseDir();
    // True when `dir` ("sql:" allowed in front) holds an NSS database that
    // can be read; only such a database is listed.
    static bool HoldsNssDatabase(const std::string& dir);
    // The paths of a module list ("a.so:b.so"), empty entries left out.
    static std::vector<std::string> SplitModuleList(const std::string& list);
    // True when the module at `path` loads and initialises; else false with
    // the reason, naming the path, in `why`.
    static bool CheckModule(const std::string& path, std::string& why);

    // Every listed certificate in order. `ownStoreOk` is false when the own
    // store could not be read (not private to this user); the other sources
    // are listed all the same.
    static std::vector<std::shared_ptr<const vardeo::crypto::CertRecord>>
    List(bool& ownStoreOk, std::vector<std::string>* problems = nullptr);

    // What the last List in this process could not read (modules that are
    // not installed, tokens that cannot be read, an own store that is not
    // private).
    static std::vector<std::string> LastProblems();

    // True when `name` is the provider of a certificate listed before in
    // this process (the NSS database's or a token's label).
    static bool IsKnownProvider(const std::string& name);

    // The error code (GetLastError value) for a PKCS #11 result.
    static DWORD ErrorFromRv(CK_RV rv);

    // The key of a certificate from the NSS database or a token, logged in
    // (asking for the PIN through CPinPrompt when the token needs one). Null
    // with the error code in `error`.
    static vardeo::crypto::KeyPtr AcquireTokenKey(const vardeo::crypto::CertRecord& rec,
                                                  DWORD& error);
};
