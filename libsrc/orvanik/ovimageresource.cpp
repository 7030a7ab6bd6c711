/*
 * Reads one image record from an XML element's attributes and renders it as a line of a result
 * list.
 */
#include "ovimageresource.h"

#include <QDomElement>
#include <QUrl>

void OVImageResource::parse(const QDomElement &image)
{
    const auto number = [&image](const char *name, int &field) {
        // An absent or non-numeric attribute gives 0, so each parse resets every number, while
        // uri, src and ts keep their earlier values when absent.
        field = image.hasAttribute(QLatin1String(name)) ? image.attribute(QLatin1String(name)).toInt() : 0;
    };
    number("perm", perm);
    number("x", x);
    number("y", y);
    number("z", z);
    number("t", t);
    number("ch", ch);
    if (image.hasAttribute(QStringLiteral("uri")))
        uri = image.attribute(QStringLiteral("uri"));
    if (image.hasAttribute(QStringLiteral("src")))
        src = image.attribute(QStringLiteral("src"));
    if (image.hasAttribute(QStringLiteral("ts")))
        ts = QDateTime::fromString(image.attribute(QStringLiteral("ts")), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString OVImageResource::text(const QUrl &server) const
{
    return uri.mid(server.toString().size())
        + QStringLiteral(" ( %1x%2x%3x%4x%5 )").arg(x).arg(y).arg(z).arg(t).arg(ch);
}
