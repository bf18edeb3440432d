// The text form of one registry key's values, as the registry keeps them in
// the key's "values" file: one value a line, readable and editable by a
// person, read back byte for byte.
//
//     # Vardeo registry values: one a line, NAME = TYPE VALUE
//     CertificateName = string "Vardeo Demo Signer"
//     SendEmail = dword 1
//     "Window Size" = binary 00 04 00 03
//
// NAME is a bare word (letters, digits and _ . : -) or a quoted text. TYPE is
// string or expand (a quoted text), dword (a number from 0 to 4294967295,
// decimal or 0x hex), binary (hex bytes, spaces between them optional) or
// hex(N) (hex bytes of a value of type N). In quoted texts \\ \" \t \n \r and
// \xHH stand for the byte. Blank lines and lines starting with # are skipped;
// so is a line that does not parse, the rest of the file still counts. When a
// name appears twice, the later line holds.
//
// The older form (first line "VARDEO-REGISTRY 1", then "TYPE<TAB>NAME<TAB>
// DATA" with raw bytes escaped as \xHH) is still read; the next write
// replaces it with the text form.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <vector>

class RegistryText {
public:
    struct Value {
        std::string name;
        DWORD type = 0;
        std::string data; // raw bytes; strings without their terminating NUL

        bool operator==(const Value&) const = default;
    };

    static std::vector<Value> Parse(const std::string& text);
    static std::string Format(const std::vector<Value>& values);
};
