#pragma once

class QPushButton;

namespace morvane {

// Draws a flat button's title in the link colour of the look in force, now and after every
// change of the look; a button's own text colour would not follow the link colour.
void useLinkColour(QPushButton& button);

} // namespace morvane
