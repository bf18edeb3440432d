#include "hosts/cli/RenderArgs.h"

#include "hosts/cli/CliCommand.h"
#include "hosts/render/CGhostscript.h"
#include "hosts/render/CRenderSettings.h"

namespace cli {

RenderOptions DefaultRenderOptions() {
    RenderOptions options;
    options.timeoutSeconds = CRenderSettings::LoadTimeout();
    return options;
}

RenderArg TakeRenderArg(const char* command, const std::vector<std::string>& args, std::size_t& i,
                        RenderOptions& options) {
    const std::string& a = args[i];
    if (a == "--color" || a == "--colour") {
        options.colour = true;
        return RenderArg::Taken;
    }
    if ((a != "--dpi" && a != "--timeout") || i + 1 >= args.size())
        return RenderArg::NotOne;
    if (a == "--timeout") {
        std::int32_t seconds = 0;
        if (CliCommand::ParseNumber(args[++i], 1, RenderOptions::kMaxTimeout, seconds)) {
            options.timeoutSeconds = static_cast<unsigned>(seconds);
            return RenderArg::Taken;
        }
        CliCommand::Fail(command, "--timeout wants seconds from 1 to " +
                                      std::to_string(RenderOptions::kMaxTimeout));
        return RenderArg::Refused;
    }
    if (CliCommand::ParseNumber(args[++i], CGhostscript::kMinDpi, CGhostscript::kMaxDpi,
                                options.dpi))
        return RenderArg::Taken;
    CliCommand::Fail(command, "--dpi wants a number from " + std::to_string(CGhostscript::kMinDpi) +
                                  " to " + std::to_string(CGhostscript::kMaxDpi));
    return RenderArg::Refused;
}

} // namespace cli
