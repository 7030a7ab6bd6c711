// Settings store shared by the notebook and the viewer: a cache filled from a
// defaults INI beside the executable and the user's INI over it, written back
// only on save(); window geometry goes straight to the user's INI. Beside it
// the system helpers the windows need.
#pragma once

#include <QHash>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

class QWidget;

class DConfig {
public:
    DConfig(const QString &organisation, const QString &application, const QString &defaultsFileName);
    // Owners may specialise the store, so deleting through the base must be safe.
    virtual ~DConfig();

    virtual void restoreGeometry(QWidget *widget, bool keepOrigin = false);
    virtual void saveGeometry(QWidget *widget);
    virtual QString getPath(const QString &key);
    virtual void setPath(const QString &key, const QString &path);
    virtual void load();
    virtual void save();

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);

    QString organisation() const { return m_organisation; }
    QString application() const { return m_application; }
    QString defaultsFileName() const { return m_defaultsFileName; }
    // Full path of the defaults INI: the executable's folder and the file name.
    QString defaultsFilePath() const;

private:
    QHash<QString, QVariant> m_cache;
    QString m_organisation;
    QString m_application;
    QString m_defaultsFileName;
};

// Window geometry under "<objectName>/pos" and "<objectName>/size" of the user INI.
void restoreWidgetGeometry(QWidget *widget, const QString &organisation, const QString &application,
                           bool keepOrigin);
void saveWidgetGeometry(QWidget *widget, const QString &organisation, const QString &application);

// Direct access to the user INI, bypassing any cache.
QString readString(const QString &key, const QString &organisation, const QString &application);
void writeString(const QString &key, const QString &value, const QString &organisation,
                 const QString &application);
QVariant readValue(const QString &organisation, const QString &application, const QString &key,
                   const QVariant &defaultValue = QVariant());
void writeValue(const QString &organisation, const QString &application, const QString &key,
                const QVariant &value);

// Origin that centres a window of the given size in an available area, as the
// windows have always placed it: half of (inclusive right - left - width) and
// of (inclusive bottom - top - height), truncated, without adding the area's
// own left and top.
QPoint centredWindowOrigin(const QRect &available, const QSize &size);

// A window at `origin` of `size` that shows less than a small corner on every
// one of `screens` (available areas) is moved inside `fallback`; otherwise
// `origin` comes back unchanged. Keeps a window saved on a screen that is gone
// from opening where nobody can reach it.
QPoint keepOnScreen(const QPoint &origin, const QSize &size, const QList<QRect> &screens,
                    const QRect &fallback);

// The available areas of every screen, the default (primary) screen first.
QList<QRect> availableScreenAreas();
// The available area of the default screen; a null rectangle without screens.
QRect defaultAvailableArea();

// The processors this process may use: its CPU set, capped by
// QUILLARY_THREADS (DThreadPool::processorCount). At least 1.
int numberOfProcessors();
QRect virtualDesktopRect();
QSize virtualDesktopSize();
QString applicationDirectory();
