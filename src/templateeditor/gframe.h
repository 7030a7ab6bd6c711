// The frame of a template editor's row: a navy border while the row is the
// selected one, a silver one otherwise. Focus reaching a watched input
// selects it.
#pragma once

#include <QFrame>

class GFrame : public QFrame {
    Q_OBJECT
public:
    explicit GFrame(QWidget *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

signals:
    void selectedChanged(GFrame *frame);

private:
    bool m_selected = true;
};
