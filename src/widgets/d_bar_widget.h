// Translucent overlay panels that lie over an image view and follow the
// mouse when dragged, and the one built on them: the metadata bar, which
// shows an image's information text as plain lines.
#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

class DBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit DBarWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // Whether the bar has nothing to show; the owner hides it then.
    virtual bool isEmpty() const { return true; }
    // Sizes the bar from the view and places it over the view (plus the
    // offset), then shows it; placing again undoes the user's dragging.
    virtual void placeInView(QWidget *view, QPoint offset = QPoint());
    virtual void resizeToView(QSize viewSize);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    // White, so the text reads on the dark panel over dark images too.
    QColor m_textColor = Qt::white;
    QColor m_backgroundColor = Qt::black;

private:
    QPoint m_pressPosition;
    bool m_dragging = false;
};

class DMetaDataBar : public DBarWidget {
    Q_OBJECT
public:
    explicit DMetaDataBar(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    bool isEmpty() const override { return m_text.isEmpty(); }
    void placeInView(QWidget *view, QPoint offset = QPoint()) override;
    void resizeToView(QSize viewSize) override;

    // The stored text: plain lines, drawn as they stand, never as markup.
    QString text() const { return m_text; }
    // Point size of the text for the bar's current size.
    int textPointSize() const;

    // Line breaks of simple HTML (br, p, headings) become new lines and
    // other bare tags are removed; tags with attributes stay as text.
    static QString plainLines(const QString &html);

public slots:
    void setMetadata(const QString &m);
    void setMetadata();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};
