// The viewer window's status bar: what the shown image is, where the cursor
// is on it (or what the shape being drawn measures) and how the last long
// operation went.
#pragma once

#include <QStatusBar>

class QLabel;

class ViewerStatusBar : public QStatusBar {
    Q_OBJECT
public:
    ViewerStatusBar(const QString &info, QWidget *parent);

    QLabel *infoLabel() const { return m_info; }
    QLabel *cursorLabel() const { return m_cursor; }
    QLabel *operationLabel() const { return m_operation; }
    // No image: no image text, and the cursor at the origin.
    void clearImageTexts();

private:
    QLabel *m_info = nullptr;
    QLabel *m_cursor = nullptr;
    QLabel *m_operation = nullptr;
};
