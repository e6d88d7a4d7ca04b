#pragma once

#include "app/Tunables.h"
#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/WindowActivation.h"

#include <functional>
#include <string>

namespace morvane {

// What the About window shows. An empty link means the build names no web site: the link is
// hidden and there is no share link to copy.
struct AboutContent {
    std::string title = "About Morvane";
    std::string name = "Morvane";
    std::string version; // "Version 1.4.2"
    std::string maker = "Made by Ostelle";
    std::string linkTitle; // the product page without its scheme
    std::string shareTitle = "Copy Share Link";
    bool shareEnabled = false;

    bool operator==(const AboutContent&) const = default;
};

// The About window as the controller drives it: 320 × 262, built once and reused.
class AboutView : public WindowSurface {
public:
    virtual void show(const AboutContent& content) = 0;
    // Set by the controller: the link and the share button were pressed.
    std::function<void()> linkPressed;
    std::function<void()> sharePressed;
};

// The About window: the program's name, version and maker, a link to the product page and a
// button that copies that address (the share link). Main thread.
class AboutController {
public:
    AboutController(Platform& platform, const Tunables& tunables, Stats& stats,
                    WindowActivation& windows, AboutView& view);
    ~AboutController();
    AboutController(const AboutController&) = delete;
    AboutController& operator=(const AboutController&) = delete;

    // The "About Morvane" command: counts "open.about" and brings the window to the front,
    // centred every time.
    void open();
    // The product page in the default browser.
    void openSite();
    // Puts the share link on the pasteboard; the button reads "Copied ✓" for a moment.
    void copyShare();

    // The maker's web site followed by "/morvane"; empty when the build names no web site.
    std::string productPageURL() const;
    const AboutContent& content() const { return content_; }

private:
    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    WindowActivation& windows_;
    AboutView& view_;
    AboutContent content_;
    TimerId reset_ = 0;
    Lifeline life_;
};

} // namespace morvane
