// A notice along the top of a window whose layout is a box (the statistics,
// the annotation table, the upload): what the window's content leaves out
// and why, said where that content is, for as long as it is shown. Plain
// text (file names and reasons are shown, never taken for markup),
// selectable, beside a warning's icon.
#pragma once

#include <QFrame>

class QLabel;

class NoticeBar : public QFrame {
    Q_OBJECT
public:
    // Puts the text at the top of window, in the bar it has there already or
    // a new one; null where the window's layout is no box (the caller says
    // it another way).
    static NoticeBar *showIn(QWidget *window, const QString &text);
    // The window's bar; null when it has none.
    static NoticeBar *of(const QWidget *window);

    QString text() const;

private:
    explicit NoticeBar(QWidget *parent);

    QLabel *m_text;
};
