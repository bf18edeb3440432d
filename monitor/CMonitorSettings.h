// The monitor program's settings store: three values of the key
// HKEY_CURRENT_USER\software\<application name> ("software\Vardeo"):
//
//   "CertificateName"  string  default ""  display name of the signing certificate
//   "SendEmail"        number  default 0   0 = hand to the mail program, else save to disk
//   "SaveDir"          string  default ""  directory that receives saved documents
//   "NssDatabase"      string  default ""  NSS database to sign from ("": ~/.pki/nssdb)
//   "Pkcs11Modules"    string  default ""  further PKCS #11 modules, paths separated by ':'
//   "SignatureFormat"  string  default ""  adbe.pkcs7.sha1 (also for ""), adbe.pkcs7.detached
//                                          or ETSI.CAdES.detached (see CSignPDF::Format)
//   "TimestampUrl"     string  default ""  RFC 3161 timestamp server ("": no timestamp)
//
// A value that is absent or stored with another type reads as its default, so
// a fresh user mails unsigned documents. Reads never fail; writes create the
// key when needed and report failure through their result.
#pragma once

#include "platform/WinTypes.h"

#include <string>

class CMonitorSettings {
public:
    static constexpr char kCertificateName[] = "CertificateName";
    static constexpr char kSendEmail[] = "SendEmail";
    static constexpr char kSaveDir[] = "SaveDir";
    static constexpr char kNssDatabase[] = "NssDatabase";
    static constexpr char kPkcs11Modules[] = "Pkcs11Modules";
    static constexpr char kSignatureFormat[] = "SignatureFormat";
    static constexpr char kTimestampUrl[] = "TimestampUrl";

    // "SendEmail" holds the index of the chosen destination.
    static constexpr DWORD kSendByEmail = 0;
    static constexpr DWORD kSaveToDisk = 1;

    // The key below HKEY_CURRENT_USER: "software\<application name>", with no
    // company key in between.
    static std::string KeyName();

    // All values, each with its default when absent.
    static CMonitorSettings Load();

    static bool WriteString(const char* name, const std::string& value);
    static bool WriteNumber(const char* name, DWORD value);

    std::string m_strCertificateName;
    DWORD m_nSendEmail = kSendByEmail;
    std::string m_strSaveDir;
    std::string m_strNssDatabase;
    std::string m_strPkcs11Modules;
    std::string m_strSignatureFormat;
    std::string m_strTimestampUrl;
};
