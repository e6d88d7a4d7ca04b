#pragma once

#include "platform/PreferencesStore.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>
#include <string>

namespace morvane {

// What the consent window's toolkit view shows. Main thread.
class ConsentView {
public:
    virtual ~ConsentView() = default;
    // The window with its texts; the buttons and the close box call back below.
    virtual void show(const std::string& title, const std::string& message,
                      const std::string& linkTitle) = 0;
    virtual void hide() = 0;
    std::function<void()> agreeTapped;
    std::function<void()> disagreeTapped;
    std::function<void()> linkTapped;
    // The close box: the controller's answer is whether the window may close.
    std::function<bool()> shouldClose;
};

// The "Welcome to Morvane" window that asks for consent at first start. Agree stores the answer
// and continues; Disagree or closing the window quits. A refusal is never stored, so the next
// start asks again.
class ConsentController {
public:
    // `terminate` asks the application to quit; the view may be null (nothing is shown).
    ConsentController(PreferencesStore& prefs, Workspace& workspace, std::string privacyURL,
                      std::function<void()> terminate, std::unique_ptr<ConsentView> view);
    ~ConsentController();

    static constexpr const char* kTitle = "Welcome to Morvane";
    static constexpr const char* kMessage =
        "Welcome to Morvane by Ostelle. To keep improving it, Morvane collects usage and "
        "diagnostic data. The details are in our Privacy Policy. Choose Agree to accept it and "
        "continue. If you choose Disagree, Morvane will close.";
    // The maker's privacy page under its web address.
    static std::string privacyPage(const std::string& webBase);
    // "Read the Privacy Policy (www.example.com/privacy)"; empty when there is no web site.
    std::string linkTitle() const;
    const std::string& privacyURL() const { return privacyURL_; }

    void show();
    void agree();
    void disagree();
    // Opens the privacy page in the default browser.
    void openPolicy();
    // The close box: quits unless a choice was made; the window closes either way.
    bool windowShouldClose();

    // Runs after Agree (the launch sequence).
    std::function<void()> onAgree;
    bool decided() const { return decided_; }

private:
    PreferencesStore& prefs_;
    Workspace& workspace_;
    std::string privacyURL_;
    std::function<void()> terminate_;
    std::unique_ptr<ConsentView> view_;
    bool decided_ = false;
};

} // namespace morvane
