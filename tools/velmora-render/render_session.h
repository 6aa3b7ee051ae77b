#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "param_values.h"
#include "rgba_image.h"

namespace velmora::cli {

// The plug-in could not be loaded, described or set up.
struct SessionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A frame the plug-in refused: its OpenFX status and what it said about it.
struct RenderFailure : std::runtime_error {
    RenderFailure(int status, const std::string& message)
        : std::runtime_error(message), status(status) {}
    int status;
};

// "kOfxStatFailed" and so on; the number for codes OpenFX does not name.
std::string statusName(int status);

// One loaded plug-in and one instance of it, kept across every frame of a run.
class RenderSession {
public:
    using MessageSink = std::function<void(const std::string& line)>;

    // Loads the bundle (folder or .ofx), sends load, describe and describe-in-context, and builds
    // an instance. Messages the plug-in posts, now or later, go to `sink`. Throws SessionError.
    static std::unique_ptr<RenderSession> open(const std::string& path, MessageSink sink);
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    const PluginInfo& info() const;
    const std::string& binaryPath() const;

    // Before the first frame. Throws SessionError when the host refuses the value.
    void set(const ParamSetting& setting);

    // A choice parameter's index as the instance holds it.
    int choice(const std::string& name) const;

    // Renders one frame with the Output bounds equal to the Source's; the result holds the window
    // only. A missing vectors or depth image leaves that clip unconnected. The instance is created
    // on the first call, so connections and values are in place as when a host loads a project.
    // Throws RenderFailure.
    RgbaImage render(double time, const RgbaImage& source, const RgbaImage* vectors,
                     const RgbaImage* depth, const Rect& window);

private:
    struct State;
    explicit RenderSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace velmora::cli
