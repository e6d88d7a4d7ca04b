#pragma once

#include "platform/Desktop.h"

namespace morvane {

// The desktop's clipboard through Qt. Main thread only (Qt's clipboard is), after the
// application object. On X11 the program owns what it copied: the text stays pasteable after it
// quits only where a clipboard manager takes it over.
class QtClipboard : public Pasteboard {
public:
    void setText(const std::string& text) override;
    // None when the clipboard holds no text.
    std::optional<std::string> text() const override;
};

} // namespace morvane
