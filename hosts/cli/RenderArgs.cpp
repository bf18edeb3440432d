#include "hosts/cli/RenderArgs.h"

#include "hosts/render/CGhostscript.h"

#include <string>

namespace cli {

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
    };
}

RenderOptions ReadRenderOptions(const CliArgs& args) {
    RenderOptions options;
    options.colour = args.Has("color");
    options.dpi = args.Number("dpi", CGhostscript::kMinDpi, CGhostscript::kMaxDpi);
    return options;
}

} // namespace cli
