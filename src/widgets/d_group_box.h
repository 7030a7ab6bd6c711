// A group box that folds to its title line and opens again, by the arrow
// button at the right end of its title or, when checkable, by its check box.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>

// The small flat arrow button in a group box's title.
class DWidgetTitleButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DWidgetTitleButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

class DGroupBox : public QGroupBox {
    Q_OBJECT
public:
    // Height of a collapsed box: its title line.
    static constexpr int kCollapsedHeight = 20;

    explicit DGroupBox(QWidget *parent = nullptr);

    // Wide enough for the title and its check box beside the title button.
    QSize minimumSizeHint() const override;

    bool isShrunk() const { return m_shrunk; }
    DWidgetTitleButton *titleButton() const { return m_titleButton; }

signals:
    // After every collapse or expansion, so the owner can lay out again.
    void resizedMinimum();

public slots:
    void setShrunk(bool shrunk);
    void toggleShrink();

private slots:
    void onToggled(bool on);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeTitleButton();

    DWidgetTitleButton *m_titleButton = nullptr;
    bool m_shrunk = false;
    int m_savedMinimumHeight = kCollapsedHeight;
};
