// A widget that paints a stored picture and reports presses: the round close
// button of the notification popup.
#pragma once

#include <QPicture>
#include <QWidget>

class DPictureButton : public QWidget {
    Q_OBJECT
public:
    explicit DPictureButton(QWidget *parent = nullptr);

    void setPicture(const QPicture &picture);
    QPicture picture() const { return m_picture; }

signals:
    void clicked(bool checked = false);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPicture m_picture;
};

// A circle with a cross turned by 45 degrees, in the popup's frame colour.
QPicture createClosePicture(int w, int h);
