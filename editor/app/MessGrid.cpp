/*
 * Makes a QTableWidget act as a string grid whose header is row 0, so grid row r is the table's
 * row r - 1. When onDrawCell is set, a delegate paints the body cells and a header view paints the
 * header sections; each picks the brush and text colour and hands the grid's row number to the
 * callback. An event filter on the table's viewport and on the header's viewport sends double
 * clicks to onDblClick. It also keeps mouse presses, drags and releases on column 0 from touching
 * the selection. The row setters clamp their values, so one row stays selected.
 */
#include "editor/app/MessGrid.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace vorlak {

namespace {

// The fixed height in pixels of the header and of every table row.
constexpr int kRowHeight = 18;

// Cells of the grid's rows 1.. go through the grid's onDrawCell.
class MessDelegate : public QStyledItemDelegate {
  public:
    explicit MessDelegate(TMessGrid* Grid) : QStyledItemDelegate(Grid), grid_(Grid) {}
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        // Without a callback, Qt paints the cell itself.
        if (!grid_->onDrawCell) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        const QPalette& pal = Option.palette;
        const bool fixed = Index.column() == 0;
        // SelectRows also selects column 0, but the fixed column is never drawn as selected and
        // keeps the button brush.
        const bool selected = !fixed && (Option.state & QStyle::State_Selected);
        QBrush brush = fixed ? pal.brush(QPalette::Button) : pal.brush(QPalette::Base);
        QColor text = pal.color(QPalette::Text);
        if (selected) {
            // The selection keeps its highlight when the grid is not focused.
            brush = pal.brush(QPalette::Active, QPalette::Highlight);
            text = pal.color(QPalette::Active, QPalette::HighlightedText);
        }
        // Index.row() + 1 turns the table's row into the grid's row: table row 0 is grid row 1.
        grid_->onDrawCell(Painter, Index.column(), Index.row() + 1, Option.rect, brush, text);
    }

  private:
    TMessGrid* grid_;
};

// The header is the grid's row 0.
class MessHeader : public QHeaderView {
  public:
    explicit MessHeader(TMessGrid* Grid) : QHeaderView(Qt::Horizontal, Grid), grid_(Grid) {}

  protected:
    void paintSection(QPainter* Painter, const QRect& Rect, int LogicalIndex) const override {
        if (!grid_->onDrawCell) {
            QHeaderView::paintSection(Painter, Rect, LogicalIndex);
            return;
        }
        // save and restore keep any pen, brush or font set by onDrawCell from reaching the next
        // section.
        Painter->save();
        grid_->onDrawCell(Painter, LogicalIndex, 0, Rect, palette().brush(QPalette::Button),
                          palette().color(QPalette::ButtonText));
        // The dividers are drawn after onDrawCell, so a callback that fills all of Rect does not
        // hide them.
        Painter->setPen(palette().color(QPalette::Mid));
        Painter->drawLine(Rect.topRight(), Rect.bottomRight());
        Painter->drawLine(Rect.bottomLeft(), Rect.bottomRight());
        Painter->restore();
    }

  private:
    TMessGrid* grid_;
};

}  // namespace

TMessGrid::TMessGrid(QWidget* Parent) : QTableWidget(Parent) {
    setColumnCount(3);
    setHorizontalHeader(new MessHeader(this));
    horizontalHeader()->setFixedHeight(kRowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setItemDelegate(new MessDelegate(this));
    // One table row, so the grid's row count starts at 2, the least that SetGridRowCount allows.
    setRowCount(1);
    // Like a string grid, the list never loses its selected row: a click below the last row or a
    // Ctrl+click on the selected one would otherwise take the highlight from the row the commands
    // work on.
    connect(this, &QTableWidget::itemSelectionChanged, this, [this] {
        // GridRow falls back to grid row 1 when currentRow() is -1, so the current row is
        // reselected, or else the first row.
        if (rowCount() > 0 && !selectionModel()->hasSelection()) SetGridRow(GridRow());
    });
    // Both viewports are filtered: body mouse events reach NumberColumnMouse, and header double
    // clicks reach onDblClick.
    viewport()->installEventFilter(this);
    horizontalHeader()->viewport()->installEventFilter(this);
}

// rowCount() leaves out the header, so one table row gives a count of 2.
int TMessGrid::GridRowCount() const { return rowCount() + 1; }

void TMessGrid::SetGridRowCount(int Count) {
    // A Count below 2 still leaves one table row. For example, Count 0 or 1 gives 1 table row, and
    // Count 101 gives 100 table rows (grid rows 1 to 100).
    const int rows = std::max(Count, 2) - 1;
    // The grid row is read before setRowCount, which can remove the current row.
    const int row = GridRow();
    setRowCount(rows);
    // Like a string grid, the list always has a selected row; one beyond the end moves to the last.
    SetGridRow(std::min(row, rows));
}

// currentRow() is -1 when no cell is current, and that also maps to grid row 1.
int TMessGrid::GridRow() const { return std::max(currentRow(), 0) + 1; }

void TMessGrid::SetGridRow(int Row) {
    // Row is clamped into 1..rowCount(): with 100 table rows, Row 0 selects grid row 1 and Row 150
    // selects row 100. Column 1 is made current because column 0 takes no selection.
    const int q = std::clamp(Row, 1, rowCount()) - 1;
    setCurrentCell(q, 1);
}

QString TMessGrid::Cell(int ACol, int ARow) const {
    // Header items exist only once SetCell has written them, so a header cell never written reads
    // as empty.
    if (ARow == 0) {
        const QTableWidgetItem* h = horizontalHeaderItem(ACol);
        return h ? h->text() : QString();
    }
    const QTableWidgetItem* cell = item(ARow - 1, ACol);
    return cell ? cell->text() : QString();
}

void TMessGrid::SetCell(int ACol, int ARow, const QString& Text) {
    if (ARow == 0) {
        if (!horizontalHeaderItem(ACol)) setHorizontalHeaderItem(ACol, new QTableWidgetItem);
        horizontalHeaderItem(ACol)->setText(Text);
        return;
    }
    // A row past the table's end is ignored; writing there does not grow the table.
    if (ARow - 1 >= rowCount()) return;
    QTableWidgetItem* cell = item(ARow - 1, ACol);
    if (!cell) {
        cell = new QTableWidgetItem;
        // New cells can be selected but not edited.
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(ARow - 1, ACol, cell);
    }
    cell->setText(Text);
}

void TMessGrid::DblClick() {
    if (onDblClick) onDblClick();
}

bool TMessGrid::eventFilter(QObject* Watched, QEvent* Event) {
    // Number-column events stop here. Any other double click runs onDblClick and still goes on to
    // the table.
    if (Watched == viewport() && NumberColumnMouse(*Event)) return true;
    if (Event->type() == QEvent::MouseButtonDblClick &&
        (Watched == viewport() || Watched == horizontalHeader()->viewport()))
        DblClick();
    return QTableWidget::eventFilter(Watched, Event);
}

bool TMessGrid::NumberColumnMouse(const QEvent& Event) {
    const QEvent::Type type = Event.type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    const auto& mouse = static_cast<const QMouseEvent&>(Event);
    // The position is relative to the watched viewport, which is what columnAt expects.
    const bool onNumber = columnAt(mouse.position().toPoint().x()) == 0;
    switch (type) {
        case QEvent::MouseButtonPress:
            // Each press records whether it began on the number column, for the moves and release
            // that follow.
            numberPressed_ = onNumber;
            if (!onNumber) return false;
            // The number column is fixed: a click there gives the grid the focus and nothing else.
            setFocus(Qt::MouseFocusReason);
            return true;
        case QEvent::MouseButtonDblClick:
            numberPressed_ = onNumber;
            if (!onNumber) return false;
            DblClick();
            return true;
        case QEvent::MouseMove:
            // Neither a press there nor a drag into it moves the selection.
            return numberPressed_ || (onNumber && mouse.buttons() != Qt::NoButton);
        default: {  // release
            // The release of a number-column press is swallowed. The flag clears only when no
            // button is still held, so releasing one of two held buttons keeps the flag set.
            const bool swallowed = numberPressed_;
            if (mouse.buttons() == Qt::NoButton) numberPressed_ = false;
            return swallowed;
        }
    }
}

}  // namespace vorlak
