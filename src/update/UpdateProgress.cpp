#include "update/UpdateProgress.h"

#include <utility>

namespace morvane {

UpdateProgress::UpdateProgress(std::string version, std::unique_ptr<UpdateProgressView> view)
    : label_("Downloading Morvane " + version + "\u2026"), view_(std::move(view)) {
    // The view lives inside this controller, so it never calls back into a dead one.
    if (view_)
        view_->cancelTapped = [this] { cancelTapped(); };
}

UpdateProgress::~UpdateProgress() {
    if (view_)
        view_->cancelTapped = nullptr;
}

void UpdateProgress::show() {
    open_ = true;
    if (view_)
        view_->show(kTitle, label_, fraction_);
}

void UpdateProgress::setLabel(std::string label) {
    label_ = std::move(label);
    if (view_)
        view_->setLabel(label_);
}

void UpdateProgress::setFraction(double fraction) {
    fraction_ = fraction;
    if (view_)
        view_->setFraction(fraction_);
}

void UpdateProgress::cancelTapped() {
    cancelled_ = true;
    if (onCancel)
        onCancel();
    close();
}

void UpdateProgress::close() {
    open_ = false;
    if (view_)
        view_->close();
}

} // namespace morvane
