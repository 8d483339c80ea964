#pragma once
// Small controls the programmer's windows need beyond Qt's own: a label with
// a shadow, a progress gauge showing its percentage, and a file-name edit with
// a browse button.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

class QToolButton;

namespace kemrup {

class FileDialogs;

// The windows' font: 11 pixels high, from the narrow sans-serif families so
// that the captions fit their controls where the classic one is missing.
QFont FormFont();

// The program's icon, 32 x 32 in 16 colours: a chip with its pins and a write arrow.
QIcon ProgramIcon();

// A label whose text carries a one-pixel shadow to the right and below.
class TRxLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TRxLabel(const QString& Text, QWidget* Parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* Event) override;
};

// A horizontal bar gauge from 0 to MaxValue, filled in ForeColor up to
// Progress, with the percentage done written in its middle.
class TGauge : public QWidget {
    Q_OBJECT
  public:
    explicit TGauge(QWidget* Parent = nullptr);

    int Progress() const { return progress_; }
    int MaxValue() const { return maxValue_; }
    // (Progress - 0) * 100 / (MaxValue - 0), truncated; 0 for an empty range.
    int PercentDone() const;
    QColor ForeColor() const { return foreColor_; }
    // The lowest progress above Value that the gauge shows otherwise than Value (its bar a pixel
    // longer or its percentage higher); above MaxValue when there is none.
    int NextChangeAfter(int Value) const;

    void SetProgress(int Value);
    void SetMaxValue(int Value);
    void SetForeColor(const QColor& C);

  protected:
    void paintEvent(QPaintEvent* Event) override;

  private:
    // What the gauge shows at a progress value: the percentage, and the bar's width in pixels
    // inside the frame.
    int PercentAt(int Progress) const;
    int BarWidthAt(int Progress) const;

    int progress_ = 0;
    int maxValue_ = 100;
    QColor foreColor_ = Qt::black;
};

// A file-name edit with a browse button inside its right edge, which opens an
// open or a save dialog and puts the chosen name into the edit.
class TFilenameEdit : public QLineEdit {
    Q_OBJECT
  public:
    enum class DialogKind { Open, Save };
    TFilenameEdit(DialogKind Kind, FileDialogs& Dialogs, QWidget* Parent = nullptr);

    QString FileName() const { return text(); }
    void SetFilter(const QString& Filter) { filter_ = Filter; }
    // Added by the save dialog to a name chosen without an extension (CompleteSaveName).
    void SetDefaultExt(const QString& Ext) { defaultExt_ = Ext; }
    QToolButton* Button() const { return button_; }

    // What the browse button does.
    void Browse();

  protected:
    void resizeEvent(QResizeEvent* Event) override;

  private:
    DialogKind kind_;
    FileDialogs& dialogs_;
    QString filter_;
    QString defaultExt_;
    QToolButton* button_;
};

}  // namespace kemrup
