/*
 * Maps a string resource number to its text by a linear search of a fixed three-entry table; a
 * number not in the table gives an empty string.
 */
#include "monitor/StringTable.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<UINT, const char*>, 3> kStringTable{{
    {IDS_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
    {IDS_TRAY_TIP, "Vardeo Printer Driver"},
    {IDS_APP_TITLE, "Vardeo"},
}};

} // namespace

std::string LoadResourceString(UINT id) {
    for (const auto& [number, text] : kStringTable) {
        if (number == id)
            return text;
    }
    return {};
}
