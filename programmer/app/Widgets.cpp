#include "programmer/app/Widgets.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "programmer/app/AppServices.h"

namespace kemrup {

QFont FormFont() {
    // The forms were laid out for "MS Sans Serif" at 11 pixels. Where it is missing, a condensed
    // sans serif keeps the captions inside their controls. The family is picked from the installed
    // ones by name, since font substitution would otherwise take any alias for the first name.
    QFont f;
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                                  QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")}) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            f.setFamily(family);
            break;
        }
    }
    f.setPixelSize(11);
    return f;
}

QIcon ProgramIcon() {
    // Drawn with colours of the standard 16-colour palette only.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor black(0, 0, 0), grey(128, 128, 128), silver(192, 192, 192), navy(0, 0, 128), red(255, 0, 0);
    // Eight pins on each long side.
    for (int i = 0; i < 8; ++i) {
        p.fillRect(4, 6 + i * 3, 3, 2, silver);
        p.fillRect(25, 6 + i * 3, 3, 2, silver);
    }
    p.fillRect(7, 4, 18, 26, black);
    p.setPen(grey);
    p.drawRect(7, 4, 17, 25);
    p.fillRect(9, 6, 3, 3, grey);  // pin 1 mark
    // The arrow: data going into the chip.
    p.fillRect(14, 9, 4, 10, red);
    const QPoint head[] = {{11, 19}, {20, 19}, {15, 25}};
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawPolygon(head, 3);
    p.setPen(navy);
    p.drawLine(9, 28, 22, 28);
    p.end();
    return QIcon(pm);
}

// ---------------------------------------------------------------------------
// TRxLabel

TRxLabel::TRxLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {}

QSize TRxLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 1, fm.height() + 1};
}

void TRxLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    const QRect r = rect().adjusted(0, 0, -1, -1);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    p.setPen(palette().color(QPalette::Light));
    p.drawText(r.translated(1, 1), flags, text());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(r, flags, text());
}

// ---------------------------------------------------------------------------
// TGauge

TGauge::TGauge(QWidget* Parent) : QWidget(Parent) {}

int TGauge::PercentDone() const { return PercentAt(progress_); }

int TGauge::PercentAt(int Progress) const {
    if (maxValue_ <= 0) return 0;
    return static_cast<int>(static_cast<long long>(Progress) * 100 / maxValue_);
}

int TGauge::BarWidthAt(int Progress) const {
    const int inner = std::max(0, width() - 2);
    return maxValue_ > 0 ? static_cast<int>(static_cast<long long>(inner) * Progress / maxValue_) : 0;
}

int TGauge::NextChangeAfter(int Value) const {
    if (maxValue_ <= 0) return 1;
    const long long max = maxValue_;
    const long long v = std::clamp<long long>(Value, 0, max);
    // The lowest value above v at which Scale * value / max (truncated) grows.
    const auto nextStep = [&](long long Scale) {
        if (Scale <= 0) return max + 1;
        return ((Scale * v / max + 1) * max + Scale - 1) / Scale;
    };
    return static_cast<int>(std::min(nextStep(std::max(0, width() - 2)), nextStep(100)));
}

void TGauge::SetProgress(int Value) {
    const int v = std::clamp(Value, 0, std::max(0, maxValue_));
    if (v == progress_) return;
    // A job moves the gauge once a page, thousands of times, while the bar grows by a pixel and the
    // percentage by one only every few pages: repaint only when either changes.
    const bool looksDifferent = BarWidthAt(v) != BarWidthAt(progress_) || PercentAt(v) != PercentAt(progress_);
    progress_ = v;
    if (looksDifferent) update();
}

void TGauge::SetMaxValue(int Value) {
    maxValue_ = std::max(0, Value);
    progress_ = std::min(progress_, maxValue_);
    update();
}

void TGauge::SetForeColor(const QColor& C) {
    foreColor_ = C;
    update();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    p.fillRect(inner, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(frame);

    const QRect bar(inner.left(), inner.top(), BarWidthAt(progress_), inner.height());
    p.fillRect(bar, foreColor_);

    // The percentage: dark over the empty part, white over the bar.
    const QString text = QString::number(PercentDone()) + QLatin1Char('%');
    p.setFont(font());
    p.setClipRect(inner);
    p.setPen(Qt::black);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(Qt::white);
    p.drawText(inner, Qt::AlignCenter, text);
}

// ---------------------------------------------------------------------------
// TFilenameEdit

TFilenameEdit::TFilenameEdit(DialogKind Kind, FileDialogs& Dialogs, QWidget* Parent)
    : QLineEdit(Parent), kind_(Kind), dialogs_(Dialogs), button_(new QToolButton(this)) {
    button_->setObjectName(QStringLiteral("Button"));
    button_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setAutoRaise(true);
    connect(button_, &QToolButton::clicked, this, &TFilenameEdit::Browse);
}

void TFilenameEdit::Browse() {
    const QString dir = text().isEmpty() ? QString() : QFileInfo(text()).absolutePath();
    // The save dialog completes the name itself before it asks about replacing a file; completing
    // it here again holds the rule for a dialog that did not.
    const QString name = kind_ == DialogKind::Open
                             ? dialogs_.GetOpenFileName(this, dir, filter_)
                             : CompleteSaveName(dialogs_.GetSaveFileName(this, dir, filter_, defaultExt_), defaultExt_);
    if (name.isEmpty()) return;
    setText(name);
}

void TFilenameEdit::resizeEvent(QResizeEvent* Event) {
    QLineEdit::resizeEvent(Event);
    const int side = height() - 2;
    button_->setGeometry(width() - side - 1, 1, side, side);
    setTextMargins(0, 0, side, 0);
}

}  // namespace kemrup
