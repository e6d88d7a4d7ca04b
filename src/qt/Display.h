#pragma once

namespace morvane {

// Whether the X server named by DISPLAY answers, so a GUI application object can be made
// without the toolkit aborting.
bool displayReachable();

} // namespace morvane
