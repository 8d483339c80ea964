#pragma once
// The fragment list's grid: a string grid over a QTableWidget. Its header row is the grid's
// row 0 and its first column (the fragment numbers) is fixed; the rows below the header are
// selected whole, one at a time, and one of them is always selected.

#include <QString>
#include <QTableWidget>
#include <functional>

class QBrush;
class QColor;
class QEvent;
class QPainter;
class QRect;

namespace vorlak {

class TMessGrid : public QTableWidget {
    Q_OBJECT
  public:
    explicit TMessGrid(QWidget* Parent = nullptr);

    // The grid in its own terms: row 0 is the header row, rows 1.. are the table's rows; the row
    // count includes the header row and is at least 2. Qt's own rowCount() and currentRow() count
    // the table's rows from 0, without the header.
    int GridRow() const;
    void SetGridRow(int Row);
    int GridRowCount() const;
    void SetGridRowCount(int Count);
    QString Cell(int ACol, int ARow) const;
    void SetCell(int ACol, int ARow, const QString& Text);

    // Draws one cell (row 0 being the header) on Canvas: Rect is the cell's rectangle, Brush and
    // TextColor the colours the grid chose for the cell's state (a selected row keeps its
    // highlight when the grid has no focus).
    std::function<void(QPainter* Canvas, int ACol, int ARow, const QRect& Rect, const QBrush& Brush,
                       const QColor& TextColor)>
        onDrawCell;
    // A double click anywhere in the grid, its header row and number column included.
    std::function<void()> onDblClick;

  protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    // Mouse events on the number column, which takes no selection. True: the event is handled (a
    // double click runs onDblClick) and goes no further.
    bool NumberColumnMouse(const QEvent& Event);
    void DblClick();

    bool numberPressed_ = false;  // a press on the number column, until its buttons are released
};

}  // namespace vorlak
