#include "diag/ConsentController.h"

#include "app/Url.h"
#include "diag/Telemetry.h"

namespace morvane {

ConsentController::ConsentController(PreferencesStore& prefs, Workspace& workspace,
                                     std::string privacyURL, std::function<void()> terminate,
                                     std::unique_ptr<ConsentView> view)
    : prefs_(prefs), workspace_(workspace), privacyURL_(std::move(privacyURL)),
      terminate_(std::move(terminate)), view_(std::move(view)) {
    if (!view_)
        return;
    view_->agreeTapped = [this] { agree(); };
    view_->disagreeTapped = [this] { disagree(); };
    view_->linkTapped = [this] { openPolicy(); };
    view_->shouldClose = [this] { return windowShouldClose(); };
}

ConsentController::~ConsentController() {
    if (!view_)
        return;
    view_->agreeTapped = nullptr;
    view_->disagreeTapped = nullptr;
    view_->linkTapped = nullptr;
    view_->shouldClose = nullptr;
}

std::string ConsentController::privacyPage(const std::string& webBase) {
    return url::join(webBase, "/privacy");
}

std::string ConsentController::linkTitle() const {
    // A build without a web site has no page to point to: an empty title, and no link shown.
    if (privacyURL_.empty())
        return {};
    return "Read the Privacy Policy (" + std::string(url::withoutScheme(privacyURL_)) + ")";
}

void ConsentController::show() {
    if (view_)
        view_->show(kTitle, kMessage, linkTitle());
}

void ConsentController::agree() {
    decided_ = true;
    prefs_.set(Telemetry::kConsentKey, 1);
    if (view_)
        view_->hide();
    if (onAgree)
        onAgree();
}

void ConsentController::disagree() {
    decided_ = true;
    if (terminate_)
        terminate_();
}

void ConsentController::openPolicy() {
    workspace_.openURL(privacyURL_);
}

bool ConsentController::windowShouldClose() {
    if (!decided_ && terminate_)
        terminate_();
    return true;
}

} // namespace morvane
