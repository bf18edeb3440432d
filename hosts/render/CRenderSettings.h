// The render host's settings in the user's registry: the value
// "RenderTimeout" of the key HKEY_CURRENT_USER\software\Vardeo\Render, the
// seconds Ghostscript has for one document (1 to RenderOptions::kMaxTimeout).
// Absent, of another type or out of range, it reads as
// RenderOptions::kDefaultTimeout.
#pragma once

class CRenderSettings {
public:
    static constexpr char kKeyName[] = "software\\Vardeo\\Render";
    static constexpr char kRenderTimeout[] = "RenderTimeout";

    static unsigned LoadTimeout();
    // Stores a timeout in range; false when it is out of range or cannot be
    // written.
    static bool WriteTimeout(unsigned seconds);
};
