/*
 * Builds the panel's two views, the tool table and the gobject tree, and turns what the user does
 * in them into signals for the annotation layer, while the layer's slots push its selection, data
 * changes and template lists back in. onEnvUpdated rebuilds the tool table as the four fixed tools
 * followed by the edit-schema and other templates, keeping m_toolTypes and m_toolNames aligned row
 * for row with it, so one row number indexes all three. setModel swaps the tree's model and
 * rewires its signals, and the group box title follows the model's row count through updateTitle.
 * An event filter on both views swallows their own mouse events and turns focus on the tree into a
 * switch to the edit tool.
 */
#include "annotatorcontrolswidget.h"

#include "treemodel.h"
#include "treeview.h"

#include <QGraphicsItem>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The tag name under which onToolMouseRelease stores the correct or incorrect mark.
const QString kValidity = QStringLiteral("validity");

// Read-only cell for the tool table, whose rows only name tools.
QStandardItem *toolCell(const QString &text)
{
    auto *cell = new QStandardItem(text);
    cell->setEditable(false);
    return cell;
}

} // namespace

QString AnnotatorControlsWidget::toolLabel(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::ViewZoom:
        return tr("View / Zoom tool");
    case AnnotationTool::Edit:
        return tr("Edit tool");
    case AnnotationTool::SetCorrect:
        return tr("Set as Correct");
    case AnnotationTool::SetIncorrect:
        return tr("Set as Incorrect");
    }
    // Reached only for a value the switch does not list.
    return QString();
}

const QStringList &AnnotatorControlsWidget::fixedTools()
{
    // Built at the first call and reused, so the labels are translated once. The order must match
    // FixedTool, since onEnvSelectionChanged turns a row below FixedToolCount straight into
    // AnnotationTool(row).
    static const QStringList tools = {toolLabel(AnnotationTool::ViewZoom), toolLabel(AnnotationTool::Edit),
                                      toolLabel(AnnotationTool::SetCorrect), toolLabel(AnnotationTool::SetIncorrect)};
    return tools;
}

AnnotatorControlsWidget::AnnotatorControlsWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AnnotatorControlsWidget"));
    setWindowOpacity(0.7);
    setMinimumWidth(180);
    auto *layout = new QVBoxLayout(this);

    auto *toolBox = new QGroupBox(tr("Tool Selection"));
    auto *toolLayout = new QVBoxLayout(toolBox);
    m_toolTable = new TreeView(TreeView::TableMode);
    m_toolTable->setRootIsDecorated(false);
    m_toolTable->setAlternatingRowColors(true);
    // One row at a time: onEnvSelectionChanged acts only on the first selected index.
    m_toolTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_toolTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_toolTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    toolLayout->addWidget(m_toolTable);
    layout->addWidget(toolBox);

    m_gobjectBox = new QGroupBox;
    auto *gobjectLayout = new QVBoxLayout(m_gobjectBox);
    m_allPages = new QPushButton(tr("Show on all pages"));
    m_allPages->setCheckable(true);
    connect(m_allPages, &QPushButton::clicked, this, &AnnotatorControlsWidget::onProjectGraphicsClicked);
    gobjectLayout->addWidget(m_allPages);
    m_gobjectTree = new TreeView(TreeView::TreeMode);
    // Several gobjects can be selected so that they can be removed together.
    m_gobjectTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_gobjectTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_gobjectTree->setAlternatingRowColors(true);
    // Names with their row numbers; names and descriptions edited whole.
    m_gobjectTree->setItemDelegateForColumn(0, new GobjectNameDelegate(m_gobjectTree));
    m_gobjectTree->setItemDelegateForColumn(2, new LongTextDelegate(m_gobjectTree));
    connect(m_gobjectTree, &TreeView::configChangeRequested, this, &AnnotatorControlsWidget::OnConfigChangeRequested);
    gobjectLayout->addWidget(m_gobjectTree);
    layout->addWidget(m_gobjectBox);

    // The views themselves, not their viewports: clicks on the items are
    // left alone.
    m_toolTable->installEventFilter(this);
    m_gobjectTree->installEventFilter(this);
    // Shows a count of 0 until a model is set.
    updateTitle();
}

AnnotatorControlsWidget::~AnnotatorControlsWidget()
{
    // The views outlive this part of the panel while they are destroyed.
    m_toolTable->removeEventFilter(this);
    m_gobjectTree->removeEventFilter(this);
}

void AnnotatorControlsWidget::setModel(TreeModel *model)
{
    // The old model's connections to the panel and to the tree are dropped, so a replaced model no
    // longer updates either.
    if (m_model) {
        disconnect(m_model, nullptr, this, nullptr);
        disconnect(m_model, nullptr, m_gobjectTree, nullptr);
    }
    // A view does not delete the selection model of its former model.
    QItemSelectionModel *former = m_gobjectTree->selectionModel();
    m_gobjectTree->setModel(model);
    if (former && former != m_gobjectTree->selectionModel())
        former->deleteLater();
    m_model = model;
    m_gobjectTree->showColumns(true, true, false);
    // With a null model the tree is emptied and nothing is connected.
    if (model) {
        connect(m_gobjectTree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &AnnotatorControlsWidget::onSelectionChanged);
        // A click or a key moves the current row; selecting all does not.
        connect(m_gobjectTree->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &current) {
                    // An invalid current index comes when the current row is cleared; that is not
                    // a choice.
                    if (current.isValid())
                        emit gobjectChosen(current);
                });
        connect(model, &QAbstractItemModel::dataChanged, this, &AnnotatorControlsWidget::onDataChanged);
        connect(model, &TreeModel::itemAdded, m_gobjectTree, &TreeView::onItemAdded);
        // The count in the title follows rows added and removed by the layer.
        connect(model, &QAbstractItemModel::rowsInserted, this, &AnnotatorControlsWidget::updateTitle);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &AnnotatorControlsWidget::updateTitle);
        connect(model, &QAbstractItemModel::modelReset, this, &AnnotatorControlsWidget::updateTitle);
        // The names the rows bring must be readable.
        connect(model, &QAbstractItemModel::rowsInserted, this, &AnnotatorControlsWidget::fitColumnsLater);
        connect(model, &QAbstractItemModel::modelReset, this, &AnnotatorControlsWidget::fitColumnsLater);
        // Many scattered rows go in one change of the layout.
        connect(model, &QAbstractItemModel::layoutChanged, this, &AnnotatorControlsWidget::updateTitle);
    }
    // Also covers the null model, where no signal will refresh the title.
    updateTitle();
}

void AnnotatorControlsWidget::fitColumnsLater()
{
    // std::exchange sets the flag and returns its old value, so while a fit is queued every
    // further call returns at once: a load that inserts rows a thousand times queues one fit, run
    // by the zero timer once control is back in the event loop.
    if (std::exchange(m_fitPending, true))
        return;
    // Tied to the panel, so the queued fit is dropped if the panel goes first.
    QTimer::singleShot(0, this, [this] {
        m_fitPending = false;
        m_gobjectTree->fitColumns();
    });
}

void AnnotatorControlsWidget::expandAndSelectAll()
{
    // Nothing to select; this also keeps the index arithmetic below from reaching row -1.
    if (!m_model || m_model->rowCount() == 0)
        return;
    // A flat list has nothing to expand, and the view's expanding would
    // still visit every row (a million points read).
    bool nested = false;
    // Stops at the first top-level row with children; a flat list of n rows costs n child counts
    // and no more.
    for (int r = 0; r < m_model->rowCount() && !nested; ++r)
        nested = m_model->rowCount(m_model->index(r, 0)) > 0;
    if (nested) {
        m_gobjectTree->expandAll();
        m_gobjectTree->selectAll();
        return;
    }
    // The rows of a flat list in one range, as the view's own select-all
    // makes it, without first visiting each row.
    const QAbstractItemView::SelectionMode mode = m_gobjectTree->selectionMode();
    // In these modes no selection is made at all.
    if (mode == QAbstractItemView::SingleSelection || mode == QAbstractItemView::NoSelection)
        return;
    const QModelIndex first = m_model->index(0, 0);
    // One range from the first cell to the last cell of the last row: 1000 rows of 3 columns give
    // (0,0) to (999,2), and Rows widens it to whole rows.
    const QModelIndex last = m_model->index(m_model->rowCount() - 1, m_model->columnCount() - 1);
    m_gobjectTree->selectionModel()->select(QItemSelection(first, last),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void AnnotatorControlsWidget::updateTitle()
{
    // The count is of top-level rows only; children of groups are not counted.
    m_gobjectBox->setTitle(tr("Graphical annotations [%1]").arg(m_model ? m_model->rowCount() : 0));
}

void AnnotatorControlsWidget::onRemoveBtnReleased()
{
    // The tree has no selection model while it has no model.
    if (!m_gobjectTree->selectionModel())
        return;
    QModelIndexList topLevel;
    // Only column-0 indexes of top-level rows are kept: one index per selected row, and selected
    // children are not passed on themselves.
    for (const QModelIndex &index : m_gobjectTree->selectionModel()->selectedIndexes())
        if (index.column() == 0 && !index.parent().isValid())
            topLevel.append(index);
    if (topLevel.isEmpty())
        return;
    // The last row first, so that each removal leaves the rows before it.
    std::sort(topLevel.begin(), topLevel.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() > b.row() : a.column() > b.column();
    });
    // Asked once for the whole selection; No leaves every gobject in place.
    if (QMessageBox::question(this, tr("Remove Annotations"), tr("Remove selected item?"),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes)
        emit RemoveTemplate(topLevel);
}

void AnnotatorControlsWidget::onAddBtnReleased()
{
    const QModelIndex current = m_toolTable->currentIndex();
    // The current tool row indexes m_toolTypes; with none current, or a row past the list, nothing
    // is added. A fixed tool's row sends its label as the type.
    if (current.isValid() && current.row() < m_toolTypes.size())
        emit AddTemplate(m_toolTypes.at(current.row()));
}

void AnnotatorControlsWidget::onSelectionChanged(const QItemSelection &, const QItemSelection &)
{
    const QModelIndexList rows = m_gobjectTree->selectedRows();
    // An empty selection is not relayed.
    if (!rows.isEmpty())
        emit SelectionChanged(rows);
    updateTitle();
}

void AnnotatorControlsWidget::onEnvSelectionChanged(const QItemSelection &, const QItemSelection &)
{
    const QModelIndexList chosen = m_toolTable->selectionModel()->selectedIndexes();
    if (chosen.isEmpty())
        return;
    // Only the first chosen index counts; with single row selection every index shares one row.
    const int row = chosen.first().row();
    if (row < 0 || row >= m_toolTypes.size())
        return;
    // The fixed rows are told apart by their place, not by their labels.
    if (row == ViewZoomTool) {
        // 0 and 1 are the values toolChangeRequested carries for view/zoom and for drawing, as in
        // the onToolSelectionChanged_ slots.
        emit toolChangeRequested(0);
        return;
    }
    emit toolChangeRequested(1);
    // Rows 1 to 3 are the edit and marking tools, given as AnnotationTool by their row. A template
    // row, say row 5 with two templates after the fixed four, sends m_toolTypes[5] with
    // m_toolNames[5].
    if (row < FixedToolCount)
        emit toolSelected(AnnotationTool(row));
    else
        emit EnvSelectionChanged(m_toolTypes.at(row), m_toolNames.value(row));
}

void AnnotatorControlsWidget::OnConfigChangeRequested(const QModelIndexList &indexes)
{
    emit configChangeRequested(indexes);
}

void AnnotatorControlsWidget::onEnvUpdated(const QStringList &envTmpList, const QStringList &nonEnvTmpList,
                                           const QStringList &envTmpListName, const QStringList &envTmpListDesc,
                                           const QStringList &nonEnvTmpListName, const QStringList &nonEnvTmpListDesc)
{
    // Names and descriptions pair with the types by position; a shorter
    // list leaves the rest empty.
    const auto padded = [](const QStringList &list, qsizetype size) {
        // Names {a} for three types become {a, "", ""}; names {a, b, c, d} for two types become
        // {a, b}.
        QStringList out = list.mid(0, size);
        while (out.size() < size)
            out.append(QString());
        return out;
    };
    // The fixed tools have no name or description, so their four places stay blank and each list
    // keeps one entry per row.
    const QStringList blanks(FixedToolCount, QString());
    // Row order is the four fixed tools, the edit-schema templates, then the others; setRowKinds
    // below is given the same split.
    m_toolTypes = fixedTools() + envTmpList + nonEnvTmpList;
    m_toolNames = blanks + padded(envTmpListName, envTmpList.size()) + padded(nonEnvTmpListName, nonEnvTmpList.size());
    const QStringList descriptions =
        blanks + padded(envTmpListDesc, envTmpList.size()) + padded(nonEnvTmpListDesc, nonEnvTmpList.size());

    // Parented to the panel, so a model left behind is freed with it at the latest.
    auto *model = new QStandardItemModel(0, 3, this);
    model->setHorizontalHeaderLabels({tr("Tool"), tr("Name"), tr("Description")});
    for (int row = 0; row < m_toolTypes.size(); ++row) {
        const QString &type = m_toolTypes.at(row);
        // A name or description equal to the type itself is shown blank, so the type is not
        // repeated across columns.
        const auto unlessType = [&type](const QString &text) { return text == type ? QString() : text; };
        model->appendRow({toolCell(type), toolCell(unlessType(m_toolNames.at(row))),
                          toolCell(unlessType(descriptions.at(row)))});
    }

    QItemSelectionModel *former = m_toolTable->selectionModel();
    m_toolTable->setModel(model);
    // deleteLater waits for the event loop, so the old selection model and model outlive any
    // signal still being delivered from them.
    if (former)
        former->deleteLater();
    if (m_toolModel)
        m_toolModel->deleteLater();
    m_toolModel = model;
    m_toolTable->setRowKinds(FixedToolCount, int(envTmpList.size()));
    m_toolTable->showColumns(true, true, false);
    // The new selection model needs its own connection; the old one's goes with it.
    connect(m_toolTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AnnotatorControlsWidget::onEnvSelectionChanged);
    // Each rebuild returns to the view/zoom tool.
    selectTool(ViewZoomTool);
}

void AnnotatorControlsWidget::selectTool(int row)
{
    // A row past the table, or no table yet, is ignored.
    if (m_toolModel && row < m_toolModel->rowCount())
        m_toolTable->setCurrentIndex(m_toolModel->index(row, 0));
}

void AnnotatorControlsWidget::onSelectionUpdated(const QModelIndexList &indexes)
{
    QItemSelectionModel *selection = m_gobjectTree->selectionModel();
    if (!m_model || !selection)
        return;
    QItemSelection rows;
    // Indexes of another model are dropped; they do not address rows of this tree.
    for (const QModelIndex &index : indexes)
        if (index.isValid() && index.model() == m_model)
            rows.select(index, index);
    // A group whose children are all selected counts as selected itself.
    // Each asked once: a group of many children asks every one of them.
    QSet<QModelIndex> asked;
    for (const QModelIndex &index : indexes) {
        const QModelIndex parent = index.parent();
        if (index.model() != m_model || !parent.isValid() || asked.contains(parent))
            continue;
        asked.insert(parent);
        // Whether the group counts as selected is read from its item in the model.
        if (m_model->itemFromIndex(parent)->isSelected())
            rows.select(parent, parent);
    }
    // Cleared first, then selected at once: the selection model compares
    // an old and a new selection range by range, which for thousands of
    // rows chosen one by one takes minutes.
    selection->clearSelection();
    selection->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void AnnotatorControlsWidget::onToolMouseRelease(AnnotationTool tool)
{
    QString validity;
    if (tool == AnnotationTool::SetCorrect)
        validity = QStringLiteral("correct");
    else if (tool == AnnotationTool::SetIncorrect)
        validity = QStringLiteral("incorrect");
    // Only the two marking tools set a tag; any other tool, or no model, does nothing.
    if (validity.isEmpty() || !m_model)
        return;
    for (TreeItem *node : m_model->selectedItems()) {
        // Marked again as it was: no change.
        const QList<GobjectTag> &tags = node->gobject().tags;
        // Skipped only when the tag exists and every validity tag already holds the new value:
        // marking correct a gobject tagged correct changes nothing, while one tagged incorrect, or
        // holding two validity tags that differ, is rewritten.
        if (node->gobject().hasTag(kValidity) && std::all_of(tags.cbegin(), tags.cend(), [&](const GobjectTag &t) {
                return t.name != kValidity || t.value == validity;
            }))
            continue;
        node->editGobject().setTag(kValidity, validity);
        // The mark is drawn from the tag.
        node->changed();
    }
}

void AnnotatorControlsWidget::onToolSelectionChanged_viewZoom()
{
    emit toolChangeRequested(0);
}

void AnnotatorControlsWidget::onToolSelectionChanged_draw()
{
    emit toolChangeRequested(1);
}

void AnnotatorControlsWidget::onProjectGraphicsClicked(bool)
{
    emit projectGraphicsToAllPages(m_allPages->isChecked());
}

void AnnotatorControlsWidget::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // The tree updates the changed cells first, then the title's count is refreshed.
    m_gobjectTree->onDataChanged(topLeft, bottomRight);
    updateTitle();
}

bool AnnotatorControlsWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Objects other than the two views go on untouched.
    if (watched != m_toolTable && watched != m_gobjectTree)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        // Focus entering the tool table goes through as usual.
        if (watched != m_gobjectTree)
            break;
        // Working in the tree means editing: the edit tool takes over.
        emit FocusInTree();
        m_toolTable->clearSelection();
        selectTool(EditTool);
        // True keeps the tree itself from seeing this focus-in.
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // Mouse events sent to the view widgets themselves are swallowed; those on items reach the
        // viewports, which are not filtered.
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void AnnotatorControlsWidget::keyReleaseEvent(QKeyEvent *event)
{
    // Delete and Backspace remove the selected top-level gobjects after the same question as the
    // remove button.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        onRemoveBtnReleased();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
