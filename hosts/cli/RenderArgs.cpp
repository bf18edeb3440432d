/*
 * Builds the option rows that rendering commands share and reads them back into a RenderOptions.
 * Both functions must stay in step: each row declared here is looked up by the same name below,
 * and the --dpi bounds come from Ghostscript's limits in both places.
 */
#include "hosts/cli/RenderArgs.h"

#include "hosts/render/CGhostscript.h"
#include "hosts/render/CRenderSettings.h"

#include <string>

namespace cli {

// The --timeout row gives no default field, so its help text names the stored setting and its
// fallback instead.
std::vector<CliOption> RenderOptionTable() {
    return {
        {"color",
         nullptr,
         "render in colour (JPEG pages); black and white (Group 4 pages) otherwise",
         {},
         "colour"},
        {"dpi", "N",
         "resolution in dots per inch, " + std::to_string(CGhostscript::kMinDpi) + " to " +
             std::to_string(CGhostscript::kMaxDpi),
         std::to_string(RenderOptions::kDefaultDpi)},
        {"timeout", "S",
         "seconds Ghostscript has for the whole document, 1 to " +
             std::to_string(RenderOptions::kMaxTimeout) +
             " (otherwise the RenderTimeout setting, " +
             std::to_string(RenderOptions::kDefaultTimeout) + " when it is not set)"},
    };
}

RenderOptions ReadRenderOptions(const CliArgs& args) {
    RenderOptions options;
    options.colour = args.Has("color");
    options.dpi = args.Number("dpi", CGhostscript::kMinDpi, CGhostscript::kMaxDpi);
    // The stored setting is loaded only when --timeout is absent; the lower bound of 1 means the
    // cast never sees a negative number.
    options.timeoutSeconds =
        args.Has("timeout")
            ? static_cast<unsigned>(args.Number("timeout", 1, RenderOptions::kMaxTimeout))
            : CRenderSettings::LoadTimeout();
    return options;
}

} // namespace cli
