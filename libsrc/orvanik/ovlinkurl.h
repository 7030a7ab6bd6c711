// A viewer link, "vistrel://...?url=<image resource>". The link's own user
// and password items are never read: a link is outside input, and the
// account comes from the program's server settings.
#pragma once

#include <QUrl>

class OVLinkUrl {
public:
    explicit OVLinkUrl(const QString &text);

    QUrl url() const;
    QString queryValue(const QString &key) const;

private:
    QUrl m_url;
};
