/*
 * Runs an end-to-end demonstration: it builds a synthetic frame, saves it with its passes, renders
 * it through the plug-in and saves the result beside a labelled sheet of all four pictures. The
 * inputs reach the disk before the plug-in is opened, so a failure from there on still leaves them
 * to look at. One table of setting strings feeds both the render and the command printed at the
 * end, which keeps the two in step.
 */
#include "demo.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "contact_sheet.h"
#include "demo_scene.h"
#include "image_io.h"
#include "param_values.h"
#include "render_job.h"

namespace velmora::cli {
namespace fs = std::filesystem;

namespace {

// Pixel vectors read as they are, at full length, with trails strong enough to see at a glance.
const char* const kDemoSettings[] = {
    "channelMapping=Raw Vectors (Float)",
    "blurMultiplier=1",
    "smearStrength=90",
    "smearCurve=Linear",
};

// Flushes after the line so that progress shows at once even when stdout is a pipe, where it could
// otherwise sit in the buffer until the render is over.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Quotes an argument for the command line we print, so it pastes back as one word.
std::string shellWord(const std::string& s) {
    // An empty argument still needs quotes, or it would vanish from the command. Inside single
    // quotes only the quote itself needs care: it's becomes 'it'\''s', which closes the string,
    // adds an escaped quote and opens it again.
    if (s.find_first_of(" \t'\"()$&;|<>*?\\") == std::string::npos && !s.empty()) return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

void runDemo(const std::string& folder, const std::string& explicitPlugin) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw std::runtime_error(folder + ": cannot create the folder: " + ec.message());
    const fs::path dir(folder);
    auto file = [&](const char* name) { return (dir / name).string(); };

    // This is the canvas size the shapes are drawn for, so nothing is scaled. The message below
    // spells the size out again and has to change with it.
    const DemoScene scene = buildDemoScene(480, 270);
    say("Velmora demo: a 480x270 frame over a tiled background with");
    for (const std::string& line : scene.description) say("  - " + line);

    writeImage(file("source.exr"), scene.source, SampleType::Float);
    writeImage(file("vectors.exr"), scene.vectors, SampleType::Float);
    writeImage(file("depth.exr"), scene.depth, SampleType::Float);
    writeImage(file("source.png"), scene.source, SampleType::UInt8);

    auto session = openPlugin(explicitPlugin);
    say("plug-in: " + session->binaryPath());
    for (const char* text : kDemoSettings)
        session->set(parseParamSetting(session->info().params, text));

    RgbaImage smear;
    try {
        smear =
            session->render(1.0, scene.source, &scene.vectors, &scene.depth, scene.source.bounds);
    } catch (const RenderFailure& e) {
        throw std::runtime_error(std::string("the plug-in could not render the demo: ") + e.what() +
                                 "; its inputs are in " + folder);
    }
    writeImage(file("smear.exr"), smear, SampleType::Float);
    writeImage(file("smear.png"), smear, SampleType::UInt8);

    // The panels hold plain pointers, so both pictures need names that live until makeContactSheet
    // returns.
    const RgbaImage vectors = visualiseVectors(scene.vectors);
    const RgbaImage depth = visualiseDepth(scene.depth);
    const RgbaImage sheet = makeContactSheet({{"SOURCE", &scene.source},
                                              {"MOTION VECTORS", &vectors},
                                              {"DEPTH", &depth},
                                              {"SMEAR", &smear}});
    writeImage(file("contact_sheet.png"), sheet, SampleType::UInt8);

    say("");
    say("wrote " + folder + ":");
    say("  contact_sheet.png   source | motion vectors | depth | smear, side by side");
    say("  smear.exr           the render (scene-linear float), smear.png its preview");
    say("  source.exr, vectors.exr, depth.exr   the inputs (source.png: preview)");
    say("");
    say("the same render from the command line:");
    std::string command = "  velmora-render --source " + shellWord(file("source.exr")) +
                          " --vectors " + shellWord(file("vectors.exr")) + " --depth " +
                          shellWord(file("depth.exr")) + " --output " +
                          shellWord(file("smear.exr"));
    for (const char* text : kDemoSettings) command += " --set " + shellWord(text);
    say(command);
}

} // namespace velmora::cli
