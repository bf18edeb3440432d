/*
 * Turns a crypto-layer error code into a short phrase for messages that people read. The card,
 * key, timestamp and lookup codes listed in the switch get fixed words, and every other code is
 * printed as its value in eight hex digits.
 */
#include "platform/crypto/CryptoErrorText.h"

#include "platform/crypto/CryptoApi.h"

#include <cstdio>

namespace vardeo::crypto {

std::string CryptoErrorText(DWORD code) {
    switch (code) {
    case SCARD_W_CANCELLED_BY_USER:
        return "no PIN was given (cancelled)";
    case SCARD_W_WRONG_CHV:
        return "the PIN or passphrase was wrong";
    case SCARD_W_CHV_BLOCKED:
        return "the token's PIN is locked";
    case SCARD_W_REMOVED_CARD:
        return "the token was removed";
    case NTE_BAD_KEYSET:
    case CRYPT_E_NO_KEY_PROPERTY:
        return "the private key is missing";
    case NTE_BAD_KEY:
        return "the private key cannot sign here";
    case TRUST_E_TIME_STAMP:
        return "no timestamp could be had from the timestamp server";
    case CRYPT_E_NOT_FOUND:
        return "the certificate is no longer there";
    default: {
        char text[48];
        // The 48-byte buffer easily holds "error 0x" plus eight hex digits and the terminator. For
        // example, a code of 0x1F becomes "error 0x0000001F".
        std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
        return text;
    }
    }
}

} // namespace vardeo::crypto
