/*
 * Turns the words after the program name into a Command, or throws UsageError with a message for
 * the user. parseCommandLine makes one pass from left to right, storing each option in
 * RenderOptions as it is met. Rules that involve several options are checked after that pass, so
 * options may come in any order. Values go to parsers that report errors as std::invalid_argument,
 * which is turned into UsageError here, while demo has a short loop of its own.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>

namespace velmora::cli {
namespace {

// Shared by --source, --vectors and --depth. UsageError derives from std::invalid_argument, so the
// rethrow keeps the message but gives it the type that callers tell apart.
InputSource inputSource(const std::string& text) {
    try {
        return parseInputSource(text);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

} // namespace

// Written by hand, not generated from the parser: a new option or value has to be added here as
// well as in parseCommandLine.
const char* usageText() {
    return "usage:\n"
           "  velmora-render [--plugin BUNDLE] --source FILE [--vectors FILE] [--depth FILE] "
           "--output FILE\n"
           "                 [--set NAME=VALUE]... [--frames FIRST-LAST[xSTEP]] [--window "
           "X1,Y1,X2,Y2]\n"
           "                 [--bits 8|10|16|half|float] [--compression NAME] [--scene-depth "
           "NEAR|auto]\n"
           "  velmora-render --list-params [--plugin BUNDLE]\n"
           "  velmora-render --version [--plugin BUNDLE]\n"
           "  velmora-render demo [FOLDER]        (default folder: velmora-demo)\n"
           "\n"
           "Inputs are EXR (single- or multi-part), PNG, TIFF or DPX. Pick a layer or channels of "
           "a\n"
           "multilayer file with suffixes: render.exr:layer=vector, "
           "render.exr:part=1:layer=depth,\n"
           "render.exr:channels=depth.Z, shot.png:transfer=linear. One channel reads as grey.\n"
           "Frame patterns: name.%04d.exr or name.####.exr, with --frames 1-100 or 1-100x2.\n"
           "--set names parameters as the plug-in does (see --list-params): smearStrength=50,\n"
           "gpuMode=2 or gpuMode=\"OFF (CPU)\". A missing --vectors or --depth leaves that input\n"
           "unconnected. --window is in OpenFX pixels: x right, y up, y=0 the bottom of the "
           "display window.\n"
           "EXR and float outputs are scene-linear; 8-, 10- and 16-bit outputs get the sRGB "
           "curve.\n"
           "--compression packs EXR outputs: none, rle, zips, zip (the default), piz, pxr24, b44,\n"
           "b44a, dwaa or dwab.\n"
           "--scene-depth NEAR: the depth pass holds distances in scene units (Z, as renderers\n"
           "write it); the effect gets NEAR / Z, 1 at distance NEAR and falling towards 0 far\n"
           "away (nearer than NEAR goes above 1 and clamps), 0 where Z is not a number above 0.\n"
           "Inverse depth is linear in the picture, so the depth tolerance means the same near\n"
           "and far. auto takes NEAR from the nearest Z of the first frame, keeps it for the\n"
           "whole sequence and prints it, to be given next time.\n"
           "The plug-in is --plugin, else the first Velmora.ofx.bundle in OFX_PLUGIN_PATH, then\n"
           "/usr/OFX/Plugins (on Windows %CommonProgramFiles%\\OFX\\Plugins, and OFX_PLUGIN_PATH\n"
           "separated by ;), then the bundle built with this tool.\n"
           "Exit status: 0 done, 1 a frame or file failed (frames before it are kept), 2 bad "
           "arguments.\n";
}

// Reads four whole numbers with strtol, stepping over one comma after each of the first three.
// "0,0,1920,1080" gives the corners (0, 0) and (1920, 1080); negative numbers are allowed.
Rect parseWindow(const std::string& text) {
    int v[4] = {0, 0, 0, 0};
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old error would otherwise
        // reject a good number.
        errno = 0;
        const long n = std::strtol(p, &end, 10);
        // end == p means no digits were found. The limit of a billion either way keeps each number
        // in an int, and X2 - X1 too, at 2000000000 at most. With "10,20,30" the third number is
        // followed by the end of the text instead of a comma and is refused, so p never moves on
        // past the terminator.
        if (end == p || errno != 0 || n < -1000000000L || n > 1000000000L ||
            (i < 3 && *end != ',') || (i == 3 && *end != '\0'))
            throw UsageError("--window " + text +
                             ": write X1,Y1,X2,Y2 in pixels, e.g. 0,0,1920,1080");
        v[i] = static_cast<int>(n);
        // After the fourth number this points just behind the terminator, but the loop ends before
        // it is read.
        p = end + 1;
    }
    const Rect r{v[0], v[1], v[2], v[3]};
    // Corners given in the wrong order, such as 10,0,5,8, are refused here and not swapped.
    if (r.empty())
        throw UsageError("--window " + text + ": empty; X2 must exceed X1 and Y2 exceed Y1");
    return r;
}

// With no arguments the Command keeps its default kind, Help. When an option is repeated the last
// value wins, except for --set, which collects them.
Command parseCommandLine(const std::vector<std::string>& args) {
    Command command;
    if (args.empty()) return command;
    // Recognised only as the first word; anywhere else it counts as a value or an unknown
    // argument.
    if (args[0] == "demo") {
        command.kind = Command::Kind::Demo;
        std::vector<std::string> folders;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--plugin" && i + 1 < args.size())
                command.options.plugin = args[++i];
            else if (args[i].rfind("--plugin=", 0) == 0)
                command.options.plugin = args[i].substr(9);
            else if (!args[i].empty() && args[i][0] == '-')
                throw UsageError("demo: unknown option " + args[i]);
            else
                folders.push_back(args[i]);
        }
        if (folders.size() > 1) throw UsageError("demo takes one folder");
        if (!folders.empty()) command.demoFolder = folders[0];
        return command;
    }

    command.kind = Command::Kind::Render;
    RenderOptions& o = command.options;
    // Remembered until the loop is over, because --version may come before or after the option it
    // conflicts with.
    bool sawRenderOption = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (name.rfind("--", 0) == 0) {
            // Splits at the first = only, so --set=smearStrength=50 becomes the name --set and the
            // value smearStrength=50. Words without leading dashes are left whole.
            const auto equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.erase(equals);
                inlineValue = true;
            }
        }
        // Returns at once, so mistakes further right go unreported and nothing has to be complete.
        // Mistakes further left have already thrown.
        if (name == "--help" || name == "-h") {
            command.kind = Command::Kind::Help;
            return command;
        }
        if (name == "--list-params" || name == "--version") {
            if (inlineValue) throw UsageError(name + " takes no value");
            const Command::Kind kind =
                name == "--version" ? Command::Kind::Version : Command::Kind::ListParams;
            // Giving the same one twice is accepted; only mixing the two is an error.
            if (command.kind != Command::Kind::Render && command.kind != kind)
                throw UsageError("give --list-params or --version, not both");
            command.kind = kind;
            continue;
        }
        // Each name needs a branch in the chain below. The last else takes whatever is left as
        // --bits, so a name added only here would have its value parsed as a sample type.
        static const char* const withValue[] = {"--plugin",      "--source",     "--vectors",
                                                "--depth",       "--output",     "--set",
                                                "--frames",      "--window",     "--bits",
                                                "--compression", "--scene-depth"};
        bool known = false;
        for (const char* k : withValue) known = known || name == k;
        if (!known) throw UsageError("unknown argument " + args[i]);
        if (!inlineValue) {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            // The next word is taken whatever it looks like, which lets --window -10,-10,20,20
            // work although the value starts with a dash.
            value = args[++i];
        }
        if (name != "--plugin") sawRenderOption = true;
        if (name == "--plugin") {
            o.plugin = value;
        } else if (name == "--source") {
            o.source = inputSource(value);
        } else if (name == "--vectors") {
            o.vectors = inputSource(value);
        } else if (name == "--depth") {
            o.depth = inputSource(value);
        } else if (name == "--output") {
            o.output = value;
        } else if (name == "--set") {
            o.settings.push_back(value);
        } else if (name == "--frames") {
            try {
                o.frames = parseFrameRange(value);
            } catch (const std::invalid_argument& e) {
                throw UsageError(e.what());
            }
        } else if (name == "--window") {
            o.window = parseWindow(value);
        } else if (name == "--scene-depth") {
            try {
                o.sceneDepth = parseSceneDepth(value);
            } catch (const std::invalid_argument& e) {
                throw UsageError(e.what());
            }
        } else if (name == "--compression") {
            try {
                o.compression = parseExrCompression(value);
            } catch (const std::invalid_argument& e) {
                throw UsageError(e.what());
            }
        } else {
            try {
                o.sampleType = parseSampleType(value);
            } catch (const std::invalid_argument& e) {
                throw UsageError(e.what());
            }
        }
    }
    // These two return before the checks for --source and --output, which they do not need.
    if (command.kind == Command::Kind::ListParams || command.kind == Command::Kind::Version) {
        if (sawRenderOption)
            throw UsageError(std::string(command.kind == Command::Kind::Version ? "--version"
                                                                                : "--list-params") +
                             " takes only --plugin");
        return command;
    }
    if (!o.source) throw UsageError("--source is missing");
    // Also catches an empty value, as in --output= with nothing after it.
    if (o.output.empty()) throw UsageError("--output is missing");
    // Checked only now because --depth may follow --scene-depth on the line.
    if (o.sceneDepth && !o.depth)
        throw UsageError("--scene-depth maps the pass of --depth, which is missing");
    return command;
}

} // namespace velmora::cli
