// The timed notification: a bar with a rich-text message, a message-box icon
// and a round close button. It deletes itself when it closes, by its timer or
// by the user, so callers use the static show functions and keep no pointer.
#pragma once

#include <QMessageBox>
#include <QWidget>

class QLabel;
class DPictureButton;

class DNotificationWidget : public QWidget {
    Q_OBJECT
public:
    DNotificationWidget(const QString &text, QMessageBox::Icon kind, QWidget *parent = nullptr,
                        Qt::WindowFlags flags = {});

    static void showInformation(const QString &text, int ms, QWidget *parent = nullptr,
                                Qt::WindowFlags flags = {});
    static void showWarning(const QString &text, int ms, QWidget *parent = nullptr,
                            Qt::WindowFlags flags = {});
    static void showCritical(const QString &text, int ms, QWidget *parent = nullptr,
                             Qt::WindowFlags flags = {});

    // Closes (and so deletes) the popup after ms milliseconds, and shows it.
    void showFor(int ms);
    // Lies over the bottom of `area` (in the parent's coordinates) instead
    // of the parent's, growing upwards as far as the area goes: over a part
    // of a window, above the window's other children.
    void placeOver(const QRect &area);

    // The message as shown, without the break opportunities added for wrapping.
    QString text() const { return m_message; }

    // Text colour of a kind: grey for information and for kinds without a colour.
    static QString colourOf(QMessageBox::Icon kind);
    // Where a parentless popup of 640 by 80 goes in the available area.
    static QRect topLevelGeometry(const QRect &available);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static void showKind(const QString &text, QMessageBox::Icon kind, int ms, QWidget *parent,
                         Qt::WindowFlags flags);
    // The bar at `bar`, grown upwards for its text by at most `room` in all.
    void layOut(const QRect &bar, int room);

    QString m_message;
    QLabel *m_text = nullptr;
    QLabel *m_icon = nullptr;
    DPictureButton *m_closeButton = nullptr;
};
