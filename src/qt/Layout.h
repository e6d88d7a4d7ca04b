#pragma once

#include <QRect>

namespace morvane {

// The program's layouts give frames with the origin at the content's lower left; Qt's is the
// top left.
inline QRect fromBottomLeft(int containerHeight, int x, int y, int width, int height) {
    return {x, containerHeight - y - height, width, height};
}

} // namespace morvane
