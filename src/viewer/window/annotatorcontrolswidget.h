// The annotation tools panel docked beside the image: the tool table (four
// fixed tools, then the templates of the current edit schema and the other
// templates) and the tree of drawn gobjects. It talks to the annotation
// layer only through its signals and slots.
#pragma once

#include "gobjecttool.h"

#include <QItemSelection>
#include <QModelIndexList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QGroupBox;
class QPushButton;
class QStandardItemModel;
class TreeModel;
class TreeView;

class AnnotatorControlsWidget : public QWidget
{
    Q_OBJECT

public:
    // The fixed rows at the top of the tool table, in the order of
    // `AnnotationTool`.
    enum FixedTool { ViewZoomTool, EditTool, SetCorrectTool, SetIncorrectTool, FixedToolCount };
    // The label of a fixed tool; the panel alone names the tools.
    static QString toolLabel(AnnotationTool tool);
    static const QStringList &fixedTools();

    explicit AnnotatorControlsWidget(QWidget *parent = nullptr);
    ~AnnotatorControlsWidget() override;

    // The layer's gobject model, shown in the tree; not owned.
    void setModel(TreeModel *model);
    void expandAndSelectAll();
    void updateTitle();

    TreeView *toolTable() const { return m_toolTable; }
    TreeView *gobjectTree() const { return m_gobjectTree; }
    QStringList toolTypes() const { return m_toolTypes; }
    QStringList toolNames() const { return m_toolNames; }

signals:
    void AddTemplate(QString selectedType);
    void RemoveTemplate(QModelIndexList indexList);
    void SelectionChanged(QModelIndexList selectedMdIdxList);
    void configChangeRequested(QModelIndexList selectedIdxList);
    void toolChangeRequested(int);
    // A template row chosen: presses make gobjects from it.
    void EnvSelectionChanged(QString type, QString name);
    // A fixed tool chosen (not the view/zoom tool, which only changes the
    // view's input mode).
    void toolSelected(AnnotationTool tool);
    void FocusInTree();
    void projectGraphicsToAllPages(bool);
    // The user chose a gobject in the tree (its row became the current one).
    void gobjectChosen(const QModelIndex &index);

public slots:
    void onRemoveBtnReleased();
    void onAddBtnReleased();
    void onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void onEnvSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void OnConfigChangeRequested(const QModelIndexList &indexes);
    void onEnvUpdated(const QStringList &envTmpList, const QStringList &nonEnvTmpList,
                      const QStringList &envTmpListName, const QStringList &envTmpListDesc,
                      const QStringList &nonEnvTmpListName, const QStringList &nonEnvTmpListDesc);
    void onSelectionUpdated(const QModelIndexList &indexes);
    void onToolMouseRelease(AnnotationTool tool);
    void onToolSelectionChanged_viewZoom();
    void onToolSelectionChanged_draw();
    void onProjectGraphicsClicked(bool checked);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void selectTool(int row);
    // The tree's columns fitted to the names once the rows added meanwhile
    // are in (a load adds many).
    void fitColumnsLater();

    TreeView *m_toolTable = nullptr;
    TreeView *m_gobjectTree = nullptr;
    QGroupBox *m_gobjectBox = nullptr;
    QPushButton *m_allPages = nullptr;
    QPointer<TreeModel> m_model;
    // The tool table's model; each rebuild replaces it.
    QPointer<QStandardItemModel> m_toolModel;
    QStringList m_toolTypes;
    QStringList m_toolNames;
    bool m_fitPending = false;
};
