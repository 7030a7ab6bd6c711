// A template chosen in the tools panel: each left press where no gobject is
// being drawn makes a new gobject from it and draws it with the tool of its
// kind.
#pragma once

#include "drawingtool.h"

#include <functional>
#include <memory>

class TemplateTool : public GobjectTool
{
    Q_OBJECT

public:
    // `make` appends a gobject made from the template and gives its first
    // drawable node (null when it makes none).
    TemplateTool(GobjectToolHost &host, const QString &type, const QString &name, std::function<TreeItem *()> make);

    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;
    void doubleClick(const ToolEvent &e) override;
    void key(int key) override;
    TreeItem *target() const override;
    void forget(const TreeItem *node) override;
    void stop() override;
    void paint(QPainter *painter) const override;
    // Draws an existing gobject next (one chosen in the tree, not placed).
    void draw(TreeItem *node);
    QString templateName() const { return m_name; }

private:
    bool drawing() const { return m_drawing && !m_drawing->isFinished(); }
    void take(std::unique_ptr<DrawingTool> tool);

    QString m_type;
    QString m_name;
    std::function<TreeItem *()> m_make;
    std::unique_ptr<DrawingTool> m_drawing;
};
