#include "editor/app/MainForm.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>
#include <functional>

#include "editor/app/AddMsgForm.h"
#include "editor/app/Glyphs.h"
#include "editor/app/Messages.h"
#include "editor/core/FileInfo.h"
#include "editor/core/Project.h"

namespace vorlak {

namespace {

constexpr int kClientWidth = 632;
constexpr int kClientHeight = 448;
// The window's outer width counts its fixed frame, 3 pixels each side.
constexpr int kFrameWidth = 6;
constexpr int kToolbarHeight = 29;
constexpr int kPanelHeight = 53;
constexpr int kStatusHeight = 19;

QString Q(std::string_view S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

// The tool bar's own layout adds no margins: its buttons lie where they are put.
class FlatToolBarStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override {
        switch (Metric) {
            case PM_ToolBarItemSpacing:
            case PM_ToolBarItemMargin:
            case PM_ToolBarFrameWidth:
            case PM_ToolBarHandleExtent:
                return 0;
            default:
                return QProxyStyle::pixelMetric(Metric, Option, Widget);
        }
    }
};

QToolButton* MakeToolButton(QWidget* Parent, const char* Name, int Left, int Image, const QString& Hint) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(QLatin1String(Name));
    b->setGeometry(Left, 2, 23, 23);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(16, 16));
    b->setIcon(QIcon(ToolImage(Image)));
    b->setToolTip(Hint);
    return b;
}

QFrame* MakeSeparator(QWidget* Parent, const char* Name, int Left) {
    auto* s = new QFrame(Parent);
    s->setObjectName(QLatin1String(Name));
    s->setGeometry(Left, 2, 8, 23);
    s->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    return s;
}

QPushButton* MakeButton(QWidget* Parent, const char* Name, const QString& Caption, int Left, int Width) {
    auto* b = new QPushButton(Caption, Parent);
    b->setObjectName(QLatin1String(Name));
    b->setGeometry(Left, 15, Width, 25);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

QString CompleteExportName(const QString& Name) {
    const QString file = QFileInfo(Name).fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    const qsizetype extension = dot < 0 ? 0 : file.size() - dot - 1;
    const bool hasExtension =
        extension >= 1 && extension <= 4 &&
        std::all_of(file.begin() + dot + 1, file.end(), [](QChar C) { return C.isLetter() || C.isDigit(); });
    return hasExtension ? Name : Name + QStringLiteral(".raw");
}

TMain::TMain(TPlatform Platform, QWidget* Parent)
    : QMainWindow(Parent), FlashImage(std::make_unique<TFlashImage>()), platform(std::move(Platform)) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(APP_TITLE);
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    CreateToolBar();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    CreateGrid();
    CreatePanel();
    layout->addWidget(Mess, 1);
    layout->addWidget(Panel1);
    setCentralWidget(central);
    CreateStatusBar();

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, &TMain::TimerTimer);

    OFD.kind = TFileDialog::TKind::Open;
    OFD.filter = PROJECT_FILTER;
    SFD.kind = TFileDialog::TKind::Save;
    SFD.filter = PROJECT_FILTER;
    SFD.defaultSuffix = QStringLiteral("bin");
    SFD.overwritePrompt = true;

    setTabOrder(Copyright, BTN_Add);
    setTabOrder(BTN_Add, BTN_Del);
    setTabOrder(BTN_Del, BB_Play);
    setTabOrder(BB_Play, BTN_Change);
    setTabOrder(BTN_Change, Mess);
    Copyright->setFocus();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));

    // A write past the file-size limit fails as a write (EFBIG), which the window reports like any
    // other write error, instead of ending the program with the changes unsaved.
    std::signal(SIGXFSZ, SIG_IGN);

    FormCreate();
}

TMain::~TMain() {
    // A window destroyed unclosed takes its sound with it; the player may outlive it.
    platform.player->Stop();
}

void TMain::CreateToolBar() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(kToolbarHeight);
    auto* style = new FlatToolBarStyle(nullptr);
    style->setParent(ToolBar1);
    ToolBar1->setStyle(style);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    auto* strip = new QWidget(ToolBar1);
    strip->setFixedSize(kClientWidth, kToolbarHeight);
    ToolBar1->addWidget(strip);
    ToolButton5 = MakeSeparator(strip, "ToolButton5", 0);
    TB_New = MakeToolButton(strip, "TB_New", 8, 3, QStringLiteral("Новый"));
    TB_Open = MakeToolButton(strip, "TB_Open", 31, 1, QStringLiteral("Открыть"));
    TB_Save = MakeToolButton(strip, "TB_Save", 54, 2, QStringLiteral("Сохранить"));
    TB_SaveAs = MakeToolButton(strip, "TB_SaveAs", 77, 4, QString());
    ToolButton2 = MakeSeparator(strip, "ToolButton2", 100);
    TB_Export = MakeToolButton(strip, "TB_Export", 108, 5, QStringLiteral("Экспорт"));
    ToolButton6 = MakeSeparator(strip, "ToolButton6", 131);
    TB_Exit = MakeToolButton(strip, "TB_Exit", 139, 0, QStringLiteral("Выход"));
    // The first separator only makes room; it shows no line.
    ToolButton5->setFrameStyle(QFrame::NoFrame);

    connect(TB_New, &QToolButton::clicked, this, &TMain::TB_NewClick);
    connect(TB_Open, &QToolButton::clicked, this, &TMain::TB_OpenClick);
    connect(TB_Save, &QToolButton::clicked, this, &TMain::TB_SaveClick);
    connect(TB_SaveAs, &QToolButton::clicked, this, &TMain::TB_SaveAsClick);
    connect(TB_Export, &QToolButton::clicked, this, &TMain::TB_ExportClick);
    connect(TB_Exit, &QToolButton::clicked, this, &TMain::TB_ExitClick);
}

void TMain::CreateGrid() {
    Mess = new TMessGrid(this);
    Mess->setObjectName(QStringLiteral("Mess"));
    Mess->onDrawCell = std::bind_front(&TMain::MessDrawCell, this);
    Mess->onDblClick = std::bind_front(&TMain::MessDblClick, this);
}

void TMain::CreatePanel() {
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanelHeight);

    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 7, 313, 42);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    Label2 = new QLabel(QStringLiteral("Copyright"), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    // The label takes the width of its text, as the fonts here are wider than the original's.
    Label2->move(16, 20);
    Label2->adjustSize();

    Copyright = new QLineEdit(Panel1);
    Copyright->setObjectName(QStringLiteral("Copyright"));
    Copyright->setGeometry(72, 16, 233, 21);
    Copyright->setMaxLength(FREE_TEXT_LEN);
    Copyright->installEventFilter(this);

    BTN_Add = MakeButton(Panel1, "BTN_Add", QStringLiteral("&Добавить"), 328, 75);
    BTN_Change = MakeButton(Panel1, "BTN_Change", QStringLiteral("&Изменить"), 416, 75);
    BTN_Del = MakeButton(Panel1, "BTN_Del", QStringLiteral("&Удалить"), 504, 75);
    BB_Play = MakeButton(Panel1, "BB_Play", QString(), 587, 25);
    BB_Play->setIconSize(QSize(15, 15));

    connect(BTN_Add, &QPushButton::clicked, this, &TMain::BTN_AddClick);
    connect(BTN_Change, &QPushButton::clicked, this, &TMain::BTN_ChangeClick);
    connect(BTN_Del, &QPushButton::clicked, this, &TMain::BTN_DelClick);
    connect(BB_Play, &QPushButton::clicked, this, &TMain::BB_PlayClick);
}

void TMain::CreateStatusBar() {
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setFixedHeight(kStatusHeight);
    for (int k = 0; k < 2; ++k) {
        statusPanel[k] = new QLabel(StatusBar);
        statusPanel[k]->setObjectName(QStringLiteral("StatusPanel%1").arg(k));
    }
    statusPanel[0]->setFixedWidth(150);
    statusPanel[0]->setAlignment(Qt::AlignCenter);
    statusPanel[1]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusBar->addWidget(statusPanel[0]);
    StatusBar->addWidget(statusPanel[1], 1);
    setStatusBar(StatusBar);
}

void TMain::FormCreate() {
    MakeEmptyImage(*FlashImage);
    PlayGlyph = QIcon(TransparentGlyph(PlayGlyphImage()));
    StopGlyph = QIcon(TransparentGlyph(StopGlyphImage()));
    UpdateMessList();
    statusPanel[1]->setText(QStringLiteral("   Program version: ") + Q(GetFileInfoString("FileVersion")));
}

// ---- the list

void TMain::UpdateMessList() {
    const TFlashImage& image = *FlashImage;
    Mess->setColumnWidth(0, 26);
    Mess->setColumnWidth(1, width() + kFrameWidth - 164);
    Mess->setColumnWidth(2, 110);
    Mess->SetCell(0, 0, QStringLiteral("№"));
    Mess->SetCell(1, 0, QStringLiteral("Описание"));
    Mess->SetCell(2, 0, QStringLiteral("Формат"));

    const int count = ListedFragmentCount(image);
    for (int slot = 0; slot <= count && slot < MSG_SLOTS; ++slot) {
        const int r = slot + 1;
        if (Mess->rowCount() < r) Mess->setRowCount(r);
        Mess->SetCell(0, r, QString::number(slot));  // also in the first empty row
        if (slot == count) break;
        Mess->SetCell(1, r, Q(CharsUpToZero(DescriptionField(image, slot))));
        // A format code without a text (3) leaves the cell as it was.
        const std::string_view format = MsgFormatText(GetMsgFormat(image, static_cast<std::uint8_t>(r)));
        if (!format.empty()) Mess->SetCell(2, r, Q(format));
    }
    const int k = count + 1;
    BTN_Change->setEnabled(k > 1);
    BTN_Del->setEnabled(k > 1);
    if (k > 1) {
        Mess->SetGridRowCount(k);
    } else {
        Mess->SetGridRowCount(2);
        Mess->SetCell(1, 1, QString());
        Mess->SetCell(2, 1, QString());
    }
    BB_Play->setIcon(PlayGlyph);
    Copyright->setText(Q(FreeTextForEdit(image)));
    statusPanel[0]->setText(QStringLiteral("Занято памяти: %1%").arg(UsedPercent(image)));
}

void TMain::MessDrawCell(QPainter* Canvas, int ACol, int ARow, const QRect& Rect, const QBrush& Brush,
                         const QColor& TextColor) {
    Canvas->save();
    Canvas->fillRect(Rect, Brush);
    const QString text = Mess->Cell(ACol, ARow);
    QFont font = Mess->font();
    int x = Rect.left() + 10;
    if (ARow == 0 || ACol == 0) {
        font.setBold(true);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text);
        x = (Rect.left() + Rect.left() + Rect.width() - textWidth) / 2;
    }
    Canvas->setFont(font);
    Canvas->setPen(TextColor);
    Canvas->setClipRect(Rect);
    Canvas->drawText(QRect(x, Rect.top() + 2, Rect.right() - x + 1, Rect.height() - 2), Qt::AlignLeft | Qt::AlignTop,
                     text);
    Canvas->restore();
}

void TMain::MessDblClick() {
    if (BTN_Change->isEnabled()) BTN_ChangeClick();
}

// ---- messages

TMsgAnswer TMain::MsgBox(const QString& Text, TMsgButtons Buttons, TMsgIcon Icon) {
    return platform.boxes->Show(this, Text, APP_TITLE, Buttons, Icon);
}

void TMain::ShowFileError(const TFileResult& Result) {
    MsgBox(FileResultText(Result), TMsgButtons::Ok, TMsgIcon::Error);
}

// ---- project commands

bool TMain::QuerySaveProject() {
    if (!ProjectModified) return false;
    switch (MsgBox(QStringLiteral("Сохранить проект?"), TMsgButtons::YesNoCancel, TMsgIcon::Question)) {
        case TMsgAnswer::Cancel:
            return true;
        case TMsgAnswer::Yes: {
            // A cancelled Save As goes on; a save that failed keeps the window and the changes.
            const TSaveOutcome outcome = SaveProject();
            return outcome == TSaveOutcome::CannotCreate || outcome == TSaveOutcome::WriteFailed;
        }
        default:
            return false;
    }
}

TMain::TSaveOutcome TMain::WriteProject(const QString& FileName) {
    const TFileResult r =
        SaveProjectFile(QFile::encodeName(FileName).toStdString(), *FlashImage, Copyright->text().toStdString());
    if (!r.Ok()) {
        ShowFileError(r);
        return r.status == TFileStatus::CannotCreate ? TSaveOutcome::CannotCreate : TSaveOutcome::WriteFailed;
    }
    ProjectModified = false;
    projectFile_ = IdentityOfFile(QFile::encodeName(FileName).toStdString());
    return TSaveOutcome::Saved;
}

TMain::TSaveOutcome TMain::SaveProject() {
    if (ProjectFileName.isEmpty()) return SaveProjectAs();
    return WriteProject(ProjectFileName);
}

TMain::TSaveOutcome TMain::SaveProjectAs() {
    SFD.fileName.clear();
    if (!platform.dialogs->Execute(this, SFD)) return TSaveOutcome::Cancelled;
    const TSaveOutcome outcome = WriteProject(SFD.fileName);
    if (outcome == TSaveOutcome::Saved) ProjectFileName = SFD.fileName;
    return outcome;
}

void TMain::TB_NewClick() {
    if (QuerySaveProject()) return;
    MakeEmptyImage(*FlashImage);
    UpdateMessList();
    Mess->SetCell(1, 1, QString());
    Mess->SetCell(2, 1, QString());
    ProjectModified = false;
    ProjectFileName.clear();
    projectFile_.reset();
}

void TMain::TB_OpenClick() {
    if (QuerySaveProject()) return;
    OFD.fileName.clear();
    if (!platform.dialogs->Execute(this, OFD)) return;
    // The image changes only once the whole file has been read.
    const TFileResult r = ReadProjectFile(QFile::encodeName(OFD.fileName).toStdString(), *FlashImage);
    if (!r.Ok()) {
        ShowFileError(r);
        return;
    }
    ProjectFileName = OFD.fileName;
    ProjectModified = false;
    projectFile_ = IdentityOfFile(QFile::encodeName(OFD.fileName).toStdString());
    UpdateMessList();
}

void TMain::TB_SaveClick() { SaveProject(); }

void TMain::TB_SaveAsClick() { SaveProjectAs(); }

void TMain::TB_ExitClick() {
    if (QuerySaveProject()) return;
    exitAsked_ = true;
    close();
    exitAsked_ = false;
}

void TMain::closeEvent(QCloseEvent* Event) {
    if (!exitAsked_ && QuerySaveProject()) {
        Event->ignore();
        return;
    }
    FormClose();
    Event->accept();
}

void TMain::FormClose() {
    Timer->stop();
    // Also a sound that still plays out behind its end tick.
    platform.player->Stop();
    Stopped = true;
}

void TMain::CopyrightKeyPress(const QKeyEvent& Key) {
    // A key counts when it reaches the edit as a character, control characters included; Delete
    // and the focus keys never arrive as characters.
    if (Key.text().isEmpty()) return;
    if (Key.key() == Qt::Key_Delete || Key.key() == Qt::Key_Tab || Key.key() == Qt::Key_Backtab) return;
    ProjectModified = true;
}

bool TMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Copyright && Event->type() == QEvent::KeyPress) CopyrightKeyPress(*static_cast<QKeyEvent*>(Event));
    return QMainWindow::eventFilter(Watched, Event);
}

// ---- commands that other parts of the editor fill

void TMain::BTN_AddClick() {
    // The grid has a row for each listed fragment besides its header row.
    if (Mess->GridRowCount() >= MAX_MSGS + 1) {
        MsgBox(QStringLiteral("Больше нет места!"), TMsgButtons::Ok, TMsgIcon::Warning);
        return;
    }
    AddMode = true;
    ExecAddMsg(*this);
}

void TMain::BTN_ChangeClick() {
    AddMode = false;
    ExecAddMsg(*this);
}

// ---- playback, export and deletion of the selected fragment

void TMain::BB_PlayClick() {
    if (!Stopped) {
        EndPlayback(true);  // whatever row is selected now
        return;
    }
    std::optional<TPlayback> playback =
        PreparePlayback(*FlashImage, static_cast<std::uint8_t>(Mess->GridRow()), *DecodeBuf);
    if (!playback) return;  // an empty slot
    std::vector<std::uint8_t> WaveStream = std::move(playback->wav);
    platform.player->Play(std::move(WaveStream));
    // The player gives no word of the end: the timer ends the playback once the sound's time has passed.
    PlayEndTick = PlaybackEndTick(platform.clock->NowMs(), *playback);
    Timer->start();
    BB_Play->setIcon(StopGlyph);
    Stopped = false;
}

void TMain::EndPlayback(bool CutSound) {
    Timer->stop();
    if (CutSound) platform.player->Stop();
    BB_Play->setIcon(PlayGlyph);
    Stopped = true;
}

void TMain::TimerTimer() {
    // The sound's time is up. A sound server may have started it late, so the player, which holds
    // the whole sound, plays it to its end and closes its stream then; only the window goes idle.
    if (!Stopped && platform.clock->NowMs() >= PlayEndTick) EndPlayback(false);
}

void TMain::TB_ExportClick() {
    if (!BTN_Change->isEnabled()) return;  // no fragment listed
    const auto row = static_cast<std::uint8_t>(Mess->GridRow());
    SFD.fileName = Q(ProposedExportName(*FlashImage, row));
    // The save dialog offers raw files while it serves the export, project files otherwise.
    const QString projectSuffix = SFD.defaultSuffix;
    struct TRestore {
        TFileDialog& dialog;
        QString suffix;
        ~TRestore() {
            dialog.filter = PROJECT_FILTER;
            dialog.defaultSuffix = suffix;
            dialog.completeName = nullptr;
        }
    } restore{SFD, projectSuffix};
    SFD.filter = RAW_FILTER;
    SFD.defaultSuffix = QStringLiteral("raw");
    SFD.completeName = CompleteExportName;
    if (!platform.dialogs->Execute(this, SFD)) return;

    const std::string target = QFile::encodeName(SFD.fileName).toStdString();
    const bool overProject = !ProjectModified && projectFile_ && IdentityOfFile(target) == projectFile_;
    // "Невозможно создать файл!" and the write errors come back as the result's message.
    const TFileResult r = WriteFileSafely(target, ExportBytes(*FlashImage, row, *DecodeBuf));
    // Written over the project's own file, the project now exists only here, unless a failed
    // write left that file whole.
    if (overProject && !FileHoldsImage(target, *FlashImage)) ProjectModified = true;
    if (!r.Ok()) ShowFileError(r);
}

void TMain::BTN_DelClick() {
    if (MsgBox(QStringLiteral("Удалить фрагмент?"), TMsgButtons::YesNo, TMsgIcon::Question) != TMsgAnswer::Yes) return;
    ProjectModified = true;
    DeleteMsg(*FlashImage, static_cast<std::uint8_t>(Mess->GridRow()));
    // The selected row number stays; past the end of the shorter list it moves to the last row.
    UpdateMessList();
}

}  // namespace vorlak
