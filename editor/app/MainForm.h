#pragma once
// The editor's main window: tool bar, fragment list, free-text edit, fragment buttons, status bar,
// and the project commands (New, Open, Save, Save As, Exit, closing).

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "editor/app/MessGrid.h"
#include "editor/app/Platform.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Fragments.h"
#include "editor/core/Project.h"
#include "editor/core/SafeFile.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;

namespace vorlak {

inline const QString APP_TITLE = QStringLiteral("Vorlak");
// The project filter of both dialogs (Qt's form; "*" lists names without a dot too).
inline const QString PROJECT_FILTER = QStringLiteral("Файлы проекта (*.bin);;Все файлы (*)");
// The raw sound files: the add dialog's file choice, and the save dialog while it serves the export.
inline const QString RAW_FILTER = QStringLiteral("Файлы RAW (*.raw);;Все файлы (*)");

// The name an export writes: Name with ".raw" added unless its file name already ends in a dot
// followed by 1 to 4 letters or digits.
QString CompleteExportName(const QString& Name);

class TMain : public QMainWindow {
    Q_OBJECT
  public:
    explicit TMain(TPlatform Platform = TPlatform::Real(), QWidget* Parent = nullptr);
    ~TMain() override;

    // ---- components (objectName = the member's name)
    QToolBar* ToolBar1 = nullptr;
    QFrame* ToolButton5 = nullptr;  // separators
    QFrame* ToolButton2 = nullptr;
    QFrame* ToolButton6 = nullptr;
    QToolButton* TB_New = nullptr;
    QToolButton* TB_Open = nullptr;
    QToolButton* TB_Save = nullptr;
    QToolButton* TB_SaveAs = nullptr;
    QToolButton* TB_Export = nullptr;
    QToolButton* TB_Exit = nullptr;
    TMessGrid* Mess = nullptr;
    QWidget* Panel1 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Copyright = nullptr;
    QPushButton* BTN_Add = nullptr;
    QPushButton* BTN_Change = nullptr;
    QPushButton* BTN_Del = nullptr;
    QPushButton* BB_Play = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* statusPanel[2] = {nullptr, nullptr};  // 0: used space, 1: program version
    QTimer* Timer = nullptr;                      // playback end check, 100 ms, stopped at start
    TFileDialog OFD;                              // Open
    TFileDialog SFD;                              // Save As and Export

    QIcon PlayGlyph;
    QIcon StopGlyph;

    // ---- state
    std::unique_ptr<TFlashImage> FlashImage;  // the project
    QString ProjectFileName;                  // empty: never opened or saved since start or New
    bool ProjectModified = false;             // changes that no save has written
    bool AddMode = true;                      // the add/change dialog adds (true) or changes
    // Playback: Stopped is false exactly while a fragment plays, and PlayEndTick is then the Clock
    // time from which it counts as finished. The fragment's WAV image (WaveStream) is handed over
    // to the player, which keeps it until the sound has played or been stopped.
    bool Stopped = true;
    std::int64_t PlayEndTick = 0;
    // An ADPCM fragment decoded for playback or export; allocated once, as it is large, and left
    // unfilled: a decode writes every byte that is read afterwards, so its pages stay untouched (and
    // cost no memory) until the first decode.
    std::unique_ptr<TDecodeBuf> DecodeBuf = std::make_unique_for_overwrite<TDecodeBuf>();

    TPlatform platform;

    // ---- the list
    // Rebuilds the grid from FlashImage: row r (1..100) shows slot r - 1.
    void UpdateMessList();
    // Draws one cell of the grid (row 0 being the header) on Canvas: fills Rect with Brush, then
    // writes the text, bold and centred in row 0 and column 0, at Rect.x + 10 elsewhere.
    void MessDrawCell(QPainter* Canvas, int ACol, int ARow, const QRect& Rect, const QBrush& Brush,
                      const QColor& TextColor);

    // ---- project commands
    // Asks "Сохранить проект?" when ProjectModified is set. True: the calling command must stop
    // (Cancel, or a Yes whose save could not create or write its file).
    bool QuerySaveProject();

    // A modal box with caption "Vorlak".
    TMsgAnswer MsgBox(const QString& Text, TMsgButtons Buttons, TMsgIcon Icon);
    // The error report of a failed file command (error icon, OK).
    void ShowFileError(const TFileResult& Result);

  public slots:
    void TB_NewClick();
    void TB_OpenClick();
    void TB_SaveClick();
    void TB_SaveAsClick();
    void TB_ExitClick();
    void TB_ExportClick();
    void BTN_AddClick();
    void BTN_ChangeClick();
    void BTN_DelClick();
    void BB_PlayClick();
    void TimerTimer();
    void MessDblClick();

  protected:
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    QMenu* createPopupMenu() override { return nullptr; }

  private:
    enum class TSaveOutcome { Saved, Cancelled, CannotCreate, WriteFailed };

    void CreateToolBar();
    void CreateGrid();
    void CreatePanel();
    void CreateStatusBar();
    void FormCreate();
    void FormClose();
    void CopyrightKeyPress(const QKeyEvent& Key);
    TSaveOutcome SaveProject();
    TSaveOutcome SaveProjectAs();
    TSaveOutcome WriteProject(const QString& FileName);
    // The window goes idle: the timer stops, the play glyph shows and Stopped is set. With CutSound
    // the player's sound stops at once; without, what the player was given plays to its end.
    void EndPlayback(bool CutSound);

    // The file that held the project when it was last opened or saved (none after New), so that an
    // export written over it, under whatever name, counts as a change of the project.
    std::optional<TFileIdentity> projectFile_;
    bool exitAsked_ = false;  // Exit has asked the save question for the close it starts
};

}  // namespace vorlak
