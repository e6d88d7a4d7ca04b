#pragma once

#include "platform/PreferencesStore.h"

#include <cstdint>

namespace morvane {

enum class AppearanceChoice : std::uint8_t { light, dark, system };

// Forces the light or dark look on every window of the program, or follows the desktop's.
class AppearancePort {
public:
    virtual ~AppearancePort() = default;
    virtual void setAppearance(AppearanceChoice choice) = 0;
};

// The stored "appearance": 1 dark, 2 or more the system's choice, 0 or below (or missing) light.
AppearanceChoice storedAppearance(PreferencesStore& prefs);
void applyAppearance(PreferencesStore& prefs, AppearancePort& port);

} // namespace morvane
