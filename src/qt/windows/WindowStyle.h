#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>

class QLabel;

namespace morvane {

// How much of the text colour secondary and tertiary texts keep.
inline constexpr double kSecondaryTone = 0.62;
inline constexpr double kTertiaryTone = 0.45;

// Button, checkbox and tab titles are shown as written: an "&" is not a keyboard mnemonic.
QString plainTitle(const std::string& s);

// The application font at a size given in points of a 72-dpi layout, as the program's window
// layouts are written.
QFont sizedFont(int size);
// The same with digits of equal width, so columns of numbers line up and do not jitter as they
// change.
QFont digitFont(int size);

// The text colour faded towards the window colour: secondary and tertiary texts that stay opaque
// and follow light and dark alike. Read again on every palette change.
QColor fadedText(double weight);
// The label's text in that colour while enabled; disabled, it greys as every label does.
void setTextColor(QLabel& label, const QColor& color);

} // namespace morvane
