#include "update/ReleaseSteps.h"
#include "update/Updater.h"

namespace morvane {

void Updater::install(const Staged& staged, std::shared_ptr<UpdateProgress> window,
                      std::function<void(std::string)> failure) {
    const ReleaseSteps::Installing outcome = steps_->install(staged);
    if (!outcome.failure.empty()) {
        if (failure)
            failure(outcome.failure);
        return;
    }
    log_.write("update installing " + staged.rel.version + " into " + outcome.destination);

    handle().post([window = std::move(window)](Updater& u) { u.installStarted(window); });
}

void Updater::installStarted(const std::shared_ptr<UpdateProgress>& window) {
    if (window)
        window->setLabel("Restarting Morvane\u2026");
    installInProgress = false;
    if (hooks_.terminate)
        hooks_.terminate();
}

} // namespace morvane
