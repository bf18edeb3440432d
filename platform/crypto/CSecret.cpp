#include "platform/crypto/CSecret.h"

#include <openssl/crypto.h>

void CSecret::Clear() {
    // The whole capacity: text that was longer before may still lie past the end.
    m_text.resize(m_text.capacity());
    if (!m_text.empty())
        OPENSSL_cleanse(m_text.data(), m_text.size());
    m_text.clear();
}
