#include "ui/Appearance.h"

#include "app/Preferences.h"

namespace morvane {

AppearanceChoice storedAppearance(PreferencesStore& prefs) {
    const std::int64_t value = Preferences(prefs).appearance();
    if (value == 1)
        return AppearanceChoice::dark;
    if (value >= 2)
        return AppearanceChoice::system;
    return AppearanceChoice::light;
}

void applyAppearance(PreferencesStore& prefs, AppearancePort& port) {
    port.setAppearance(storedAppearance(prefs));
}

} // namespace morvane
