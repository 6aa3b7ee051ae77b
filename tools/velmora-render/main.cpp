// velmora-render: renders image files through the Velmora OpenFX bundle, as a host would.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "demo.h"
#include "render_job.h"

namespace {

void printError(const std::string& message) {
    std::fputs(("velmora-render: " + message + "\n").c_str(), stderr);
}

} // namespace

int main(int argc, char** argv) {
    using namespace velmora::cli;
    try {
        const Command command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        switch (command.kind) {
            case Command::Kind::Help:
                // Asked for help: standard output; called with nothing: an error, so standard
                // error.
                std::fputs(usageText(), argc > 1 ? stdout : stderr);
                return argc > 1 ? 0 : 2;
            case Command::Kind::ListParams: listParams(command.options.plugin); return 0;
            case Command::Kind::Version: printVersion(command.options.plugin); return 0;
            case Command::Kind::Demo: runDemo(command.demoFolder, command.options.plugin); return 0;
            case Command::Kind::Render: runRender(command.options); return 0;
        }
    } catch (const UsageError& e) {
        printError(e.what());
        std::fputs("run velmora-render --help for the options\n", stderr);
        return 2;
    } catch (const std::bad_alloc&) {
        // Nothing more to say that would not need memory itself.
        std::fputs("velmora-render: not enough memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        printError(e.what());
        return 1;
    }
    return 1;
}
