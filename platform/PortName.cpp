/*
 * Returns, as a message, the first port-name rule that `name` breaks, checking the rules in order.
 */
#include "platform/PortName.h"

#include "platform/WideString.h"

const char* PortName::Fault(const std::string& name) {
    if (name.empty())
        return "a port name cannot be empty";
    if (name == "." || name == "..")
        return "a port name cannot be \".\" or \"..\"";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return "a port name cannot hold a control character (a tab, a line end)";
        if (c == '/' || c == '\\' || c == ',')
            return "a port name cannot hold '/', '\\' or ','";
    }
    // The limit counts UTF-16 units after conversion, so a character outside the Basic
    // Multilingual Plane uses two of the 63.
    std::u16string wide = Utf8ToWide(name);
    if (WideToUtf8(wide) != name)
        return "a port name must be valid UTF-8";
    if (wide.size() > kMaxChars)
        return "a port name is at most 63 characters long";
    return nullptr;
}
