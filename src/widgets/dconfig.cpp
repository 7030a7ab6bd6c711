/*
 * Settings live in DConfig's in-memory hash: load() copies the defaults INI and then the user INI
 * into it, value and setValue touch only the hash, and save() writes every cached key to the user
 * INI. Window geometry and the free read and write functions open the user INI through QSettings
 * on each call instead. The screen helpers keep restored windows reachable: centredWindowOrigin
 * gives the first-run position and keepOnScreen pulls a saved one back onto a screen.
 */
#include "dconfig.h"

#include "dthreadpool.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

namespace {

// Size used when none is saved, and the size the first-run origin centres.
const QSize kDefaultWindowSize(640, 480);

// Smallest part of a window that must lie on some screen for the user to grab it.
constexpr int kMinVisible = 32;

QString geometryKey(const char *pattern, const QWidget *widget)
{
    // The pattern is translated in the DConfig context before the object name fills %1; widgets
    // sharing an objectName share one geometry entry.
    return QCoreApplication::translate("DConfig", pattern).arg(widget->objectName());
}

void copyKeys(QSettings &from, QHash<QString, QVariant> &to)
{
    const QStringList keys = from.allKeys();
    // insert replaces an existing key, so the later source wins.
    for (const QString &key : keys)
        to.insert(key, from.value(key));
}

} // namespace

DConfig::DConfig(const QString &organisation, const QString &application, const QString &defaultsFileName)
    : m_organisation(organisation), m_application(application), m_defaultsFileName(defaultsFileName)
{
}

DConfig::~DConfig() = default;

QString DConfig::defaultsFilePath() const
{
    return applicationDirectory() + QLatin1Char('/') + m_defaultsFileName;
}

void DConfig::load()
{
    QSettings defaults(defaultsFilePath(), QSettings::IniFormat);
    // Defaults first, then the user's values over them; the cache is not cleared, so keys from
    // earlier loads or setValue calls stay unless overwritten.
    copyKeys(defaults, m_cache);
    QSettings user(QSettings::IniFormat, QSettings::UserScope, m_organisation, m_application);
    copyKeys(user, m_cache);
}

void DConfig::save()
{
    QSettings user(QSettings::IniFormat, QSettings::UserScope, m_organisation, m_application);
    // Defaults sit in the same cache, so a save writes them into the user INI as well.
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        user.setValue(it.key(), it.value());
}

QVariant DConfig::value(const QString &key, const QVariant &defaultValue) const
{
    return m_cache.value(key, defaultValue);
}

void DConfig::setValue(const QString &key, const QVariant &value)
{
    m_cache.insert(key, value);
}

QString DConfig::getPath(const QString &key)
{
    // Without a stored path the process's current directory comes back.
    return value(key, QDir::currentPath()).toString();
}

void DConfig::setPath(const QString &key, const QString &path)
{
    setValue(key, path);
}

void DConfig::restoreGeometry(QWidget *widget, bool keepOrigin)
{
    restoreWidgetGeometry(widget, m_organisation, m_application, keepOrigin);
}

void DConfig::saveGeometry(QWidget *widget)
{
    saveWidgetGeometry(widget, m_organisation, m_application);
}

void restoreWidgetGeometry(QWidget *widget, const QString &organisation, const QString &application,
                           bool keepOrigin)
{
    if (!widget)
        return;
    const QRect available = defaultAvailableArea();
    QPoint origin(0, 0);
    // keepOrigin, or no screen, starts from (0, 0) instead of the centred origin.
    if (!keepOrigin && !available.isNull())
        origin = centredWindowOrigin(available, kDefaultWindowSize);

    QSettings user(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    QPoint pos = user.value(geometryKey("%1/pos", widget), origin).toPoint();
    // A stored size replaces the default and is the one keepOnScreen checks below.
    const QSize size = user.value(geometryKey("%1/size", widget), kDefaultWindowSize).toSize();
    // Only with a default screen; otherwise the saved or default position is used as it is.
    if (!available.isNull())
        pos = keepOnScreen(pos, size, availableScreenAreas(), available);
    widget->move(pos);
    widget->resize(size);
}

void saveWidgetGeometry(QWidget *widget, const QString &organisation, const QString &application)
{
    if (!widget)
        return;
    QSettings user(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    user.setValue(geometryKey("%1/pos", widget), widget->pos());
    user.setValue(geometryKey("%1/size", widget), widget->size());
}

QString readString(const QString &key, const QString &organisation, const QString &application)
{
    QSettings user(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    // A missing key gives the current directory, as DConfig::getPath does.
    return user.value(key, QDir::currentPath()).toString();
}

void writeString(const QString &key, const QString &value, const QString &organisation,
                 const QString &application)
{
    QSettings user(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    user.setValue(key, value);
}

QVariant readValue(const QString &organisation, const QString &application, const QString &key,
                   const QVariant &defaultValue)
{
    QSettings user(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    return user.value(key, defaultValue);
}

void writeValue(const QString &organisation, const QString &application, const QString &key,
                const QVariant &value)
{
    QSettings user(QSettings::IniFormat, QSettings::UserScope, organisation, application);
    user.setValue(key, value);
}

QPoint centredWindowOrigin(const QRect &available, const QSize &size)
{
    // E.g. area (0, 0) 1920 x 1040 and size 640 x 480: (1919 - 640) / 2 = 639 and (1039 - 480) / 2
    // = 279.
    return QPoint((available.right() - available.left() - size.width()) / 2,
                  (available.bottom() - available.top() - size.height()) / 2);
}

QPoint keepOnScreen(const QPoint &origin, const QSize &size, const QList<QRect> &screens,
                    const QRect &fallback)
{
    const QRect window(origin, size);
    // The window must show up to 32 pixels each way on one screen, or its whole extent when
    // smaller, and at least 1.
    const int needW = std::clamp(size.width(), 1, kMinVisible);
    const int needH = std::clamp(size.height(), 1, kMinVisible);
    for (const QRect &screen : screens) {
        const QRect shown = window.intersected(screen);
        // Enough of it on any one screen keeps the origin.
        if (shown.width() >= needW && shown.height() >= needH)
            return origin;
    }
    // An empty fallback cannot take the window, so it stays where it was.
    if (fallback.isEmpty())
        return origin;
    // Inside the area where it fits; a window larger than the area keeps its
    // top-left corner (and title bar) on the area.
    const int x = std::max(fallback.left(), std::min(origin.x(), fallback.right() + 1 - size.width()));
    const int y = std::max(fallback.top(), std::min(origin.y(), fallback.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

QList<QRect> availableScreenAreas()
{
    QList<QRect> areas;
    const QScreen *primary = QGuiApplication::primaryScreen();
    // Without a primary screen the list holds only the others.
    if (primary)
        areas.append(primary->availableGeometry());
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        if (screen != primary)
            areas.append(screen->availableGeometry());
    }
    return areas;
}

QRect defaultAvailableArea()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? primary->availableGeometry() : QRect();
}

// The image library's rule, so that the viewer's render threads, the upload's
// digests and the library's workers all follow the CPU set and the
// QUILLARY_THREADS cap alike.
int numberOfProcessors()
{
    // Capped at 65536 so the unsigned count fits an int.
    return int(std::min<unsigned>(DThreadPool::processorCount(), 1u << 16));
}

QRect virtualDesktopRect()
{
    // united() skips the starting null rectangle, so no screens give a null result.
    QRect rect;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        rect = rect.united(screen->geometry());
    return rect;
}

QSize virtualDesktopSize()
{
    const QRect rect = virtualDesktopRect();
    // Only the extent; the desktop's origin is dropped.
    return QSize(rect.width(), rect.height());
}

QString applicationDirectory()
{
    return QCoreApplication::applicationDirPath();
}
