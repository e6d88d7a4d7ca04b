#include "platform/x11/X11Keyboard.h"

#include "platform/x11/X11KeyEngine.h"

#include <chrono>
#include <utility>

namespace morvane {

namespace {

// The tap hands every call to the adapter's thread; once ended (invalidated, destroyed, or
// replaced by a newer tap) its calls do nothing.
class X11KeyTap final : public EventTap {
public:
    X11KeyTap(std::shared_ptr<X11KeyEngine> engine, std::uint64_t id)
        : engine_(std::move(engine)), id_(id) {}
    ~X11KeyTap() override { engine_->closeTap(id_); }
    X11KeyTap(const X11KeyTap&) = delete;
    X11KeyTap& operator=(const X11KeyTap&) = delete;

    bool isEnabled() const override { return engine_->tapEnabled(id_); }
    void setEnabled(bool enabled) override { engine_->setTapEnabled(id_, enabled); }
    void invalidate() override { engine_->closeTap(id_); }
    void watch(const std::vector<KeyChord>& chords) override { engine_->watch(id_, chords); }
    // A combination counts as refused when the server refused any of its grabs (any key, any
    // lock-key state): in that state the combination would reach the application unguarded.
    std::vector<KeyChord> refusedChords() const override { return engine_->refused(id_); }

private:
    std::shared_ptr<X11KeyEngine> engine_;
    std::uint64_t id_;
};

} // namespace

std::unique_ptr<X11Keyboard> X11Keyboard::open(MainQueue& main,
                                               std::function<std::optional<Pid>()> frontmostPid,
                                               const std::string& display) {
    auto engine = X11KeyEngine::start(main, display, std::chrono::milliseconds(kDecisionTimeoutMs));
    if (!engine)
        return nullptr;
    return std::unique_ptr<X11Keyboard>(
        new X11Keyboard(std::move(engine), std::move(frontmostPid)));
}

X11Keyboard::X11Keyboard(std::shared_ptr<X11KeyEngine> engine,
                         std::function<std::optional<Pid>()> frontmostPid)
    : engine_(std::move(engine)), frontmostPid_(std::move(frontmostPid)) {}

X11Keyboard::~X11Keyboard() {
    engine_->shutdown();
}

std::unique_ptr<EventTap> X11Keyboard::createTap(EventTapHandler handler) {
    const std::uint64_t id = engine_->openTap(std::move(handler));
    if (id == 0)
        return nullptr;
    return std::make_unique<X11KeyTap>(engine_, id);
}

std::optional<std::u16string> X11Keyboard::charactersWithoutModifiers(const KeyEvent& event) {
    return engine_->plain(event.keyCode);
}

bool X11Keyboard::post(const KeyEvent& event) {
    return engine_->inject(event);
}

bool X11Keyboard::postToPid(Pid pid, const KeyEvent& event) {
    const auto front = frontmostPid_ ? frontmostPid_() : std::nullopt;
    if (!front || *front != pid)
        return false;
    return engine_->inject(event);
}

} // namespace morvane
