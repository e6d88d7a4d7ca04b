#include "ui/About.h"

#include "app/Url.h"

namespace morvane {

namespace {

constexpr const char* kShareTitle = "Copy Share Link";
constexpr const char* kCopiedTitle = "Copied \u2713";

} // namespace

AboutController::AboutController(Platform& platform, const Tunables& tunables, Stats& stats,
                                 WindowActivation& windows, AboutView& view)
    : platform_(platform), tunables_(tunables), stats_(stats), windows_(windows), view_(view),
      life_(platform.main) {
    // The window's own default, apart from the rest of the program's "0" for a missing version.
    content_.version = "Version " + platform_.bundle.ownVersion().value_or("1.0");
    const std::string page = productPageURL();
    content_.linkTitle = std::string(url::withoutScheme(page));
    content_.shareEnabled = !page.empty();
    view_.linkPressed = [this] { openSite(); };
    view_.sharePressed = [this] { copyShare(); };
    view_.show(content_);
}

AboutController::~AboutController() {
    platform_.main.cancel(reset_);
    // The view may outlive the controller; its buttons must not reach a dead one.
    view_.linkPressed = nullptr;
    view_.sharePressed = nullptr;
}

std::string AboutController::productPageURL() const {
    return url::join(platform_.endpoints.webBase, "morvane");
}

void AboutController::open() {
    stats_.bump("open.about");
    windows_.presentWindow(view_, false);
}

void AboutController::openSite() {
    const std::string page = productPageURL();
    if (!page.empty())
        platform_.workspace.openURL(page);
}

void AboutController::copyShare() {
    const std::string page = productPageURL();
    if (page.empty())
        return;
    platform_.pasteboard.setText(page);
    content_.shareTitle = kCopiedTitle;
    view_.show(content_);
    // A second press meanwhile copies again and the title stays for the whole time again.
    platform_.main.cancel(reset_);
    reset_ = platform_.main.after(tunables_.shareLinkCopiedSec, life_.bind([this] {
        reset_ = 0;
        content_.shareTitle = kShareTitle;
        view_.show(content_);
    }));
}

} // namespace morvane
