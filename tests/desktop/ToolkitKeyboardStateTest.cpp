#include "qt/ToolkitKeyboardState.h"

#include "desktop/DesktopTest.h"
#include "desktop/PhysicalKeyboard.h"
#include "desktop/QtOnDesktop.h"

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

// The program's own windows must still type what the user types once they show, though the
// toolkit stops following Shift and Ctrl while none does.
class ToolkitKeyboardStateTest : public DesktopTest {
protected:
    ToolkitKeyboardStateTest() : DesktopTest({.trayHost = false}) {}

    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        app_ = qtApplicationOn(session());
        keyboard_ = PhysicalKeyboard::open(session().display());
        ASSERT_TRUE(keyboard_);
    }

    void TearDown() override {
        app_.reset();
        DesktopTest::TearDown();
    }

    bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Shows the field in front with the keyboard focus.
    // Shows the field in front with the keyboard focus.
    bool showField(QLineEdit& field) {
        field.show();
        field.activateWindow();
        return until([&] { return field.hasFocus() && field.isActiveWindow(); });
    }

    std::unique_ptr<QApplication> app_;
    std::unique_ptr<PhysicalKeyboard> keyboard_;
};

TEST_F(ToolkitKeyboardStateTest, AShownWindowTypesShiftedLettersAndAHiddenOneStopsFollowing) {
    ToolkitKeyboardState state;
    EXPECT_FALSE(state.followsEverything()) << "no window shows yet";

    auto field = std::make_unique<QLineEdit>();
    ASSERT_TRUE(showField(*field));
    ASSERT_TRUE(until([&] { return state.followsEverything(); }));
    ASSERT_TRUE(keyboard_->type("Ab"));
    EXPECT_TRUE(until([&] { return field->text() == "Ab"; })) << field->text().toStdString();

    field.reset();
    ASSERT_TRUE(until([&] { return !state.followsEverything(); }));
    // Shift and Caps Lock used elsewhere meanwhile: a window shown afterwards knows the lock.
    ASSERT_TRUE(keyboard_->tap(XKB_KEY_Shift_L));
    ASSERT_TRUE(keyboard_->tap(XKB_KEY_Caps_Lock));
    ASSERT_TRUE(keyboard_->sync());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    field = std::make_unique<QLineEdit>();
    ASSERT_TRUE(showField(*field));
    ASSERT_TRUE(until([&] { return state.followsEverything(); }));
    ASSERT_TRUE(keyboard_->type("c"));
    ASSERT_TRUE(keyboard_->tap(XKB_KEY_Caps_Lock));
    ASSERT_TRUE(keyboard_->type("D"));
    EXPECT_TRUE(until([&] { return field->text() == "CD"; })) << field->text().toStdString();
}

} // namespace
} // namespace morvane::test
