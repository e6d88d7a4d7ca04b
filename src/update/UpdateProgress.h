#pragma once

#include <functional>
#include <memory>
#include <string>

namespace morvane {

// What the progress window's toolkit view shows. Main thread.
class UpdateProgressView {
public:
    virtual ~UpdateProgressView() = default;
    // The window: title, label and bar; the Cancel button calls back `cancelTapped`.
    virtual void show(const std::string& title, const std::string& label, double fraction) = 0;
    virtual void setLabel(const std::string& label) = 0;
    virtual void setFraction(double fraction) = 0;
    virtual void close() = 0;
    std::function<void()> cancelTapped;
};

// The "Updating Morvane" window: its texts, the bar's fraction and cancellation.
class UpdateProgress {
public:
    // The view may be null (nothing is shown; the state is kept all the same).
    UpdateProgress(std::string version, std::unique_ptr<UpdateProgressView> view);
    ~UpdateProgress();

    static constexpr const char* kTitle = "Updating Morvane";
    const std::string& label() const { return label_; }
    double fraction() const { return fraction_; }
    bool cancelled() const { return cancelled_; }
    bool isOpen() const { return open_; }

    void show();
    void setLabel(std::string label);
    void setFraction(double fraction);
    // The Cancel button: marks the window cancelled, runs onCancel, closes the window.
    void cancelTapped();
    void close();

    std::function<void()> onCancel;

private:
    std::string label_;
    double fraction_ = 0;
    bool cancelled_ = false;
    bool open_ = false;
    std::unique_ptr<UpdateProgressView> view_;
};

} // namespace morvane
