#include "hosts/cli/RenderArgs.h"

#include "hosts/cli/CliCommand.h"
#include "hosts/render/CGhostscript.h"

namespace cli {

RenderArg TakeRenderArg(const char* command, const std::vector<std::string>& args, std::size_t& i,
                        RenderOptions& options) {
    const std::string& a = args[i];
    if (a == "--color" || a == "--colour") {
        options.colour = true;
        return RenderArg::Taken;
    }
    if (a != "--dpi" || i + 1 >= args.size())
        return RenderArg::NotOne;
    if (CliCommand::ParseNumber(args[++i], CGhostscript::kMinDpi, CGhostscript::kMaxDpi,
                                options.dpi))
        return RenderArg::Taken;
    CliCommand::Fail(command, "--dpi wants a number from " + std::to_string(CGhostscript::kMinDpi) +
                                  " to " + std::to_string(CGhostscript::kMaxDpi));
    return RenderArg::Refused;
}

} // namespace cli
