/*
 * Keeps a link's URL and reads its fully decoded query items; url() turns the "url" item into a
 * QUrl, which is empty when that item is absent.
 */
#include "ovlinkurl.h"

#include <QUrlQuery>

OVLinkUrl::OVLinkUrl(const QString &text)
    : m_url(text)
{
}

QUrl OVLinkUrl::url() const
{
    return QUrl(queryValue(QStringLiteral("url")));
}

QString OVLinkUrl::queryValue(const QString &key) const
{
    return QUrlQuery(m_url).queryItemValue(key, QUrl::FullyDecoded);
}
