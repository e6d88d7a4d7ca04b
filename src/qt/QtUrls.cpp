#include "qt/QtUrls.h"

#include <QDesktopServices>
#include <QUrl>

namespace morvane {

bool QtUrlWorkspace::openURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!ownPage_.empty() && url == ownPage_)
        return parsed.isValid() && QDesktopServices::openUrl(parsed);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != "http" && scheme != "https") || parsed.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(parsed);
}

} // namespace morvane
