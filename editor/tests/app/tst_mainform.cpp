// The main window: its controls, the fragment list, the free-text edit and the project commands
// with the save question, run against scripted message boxes and file dialogs.

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <csignal>
#include <cstring>
#include <memory>

#include "editor/app/AddMsgForm.h"
#include "editor/app/Glyphs.h"
#include "editor/app/MainForm.h"
#include "editor/core/FileInfo.h"
#include "editor/core/FlashImage.h"
#include "editor/tests/TestImage.h"
#include "editor/tests/app/TestPlatform.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/QtFiles.h"

using test_support::FileSizeLimit;
using test_support::PutFile;
using test_support::ReadFile;

using namespace vorlak;
using vorlak::testing::EmptyImage;
using vorlak::testing::PutFragment;

namespace {

using Bytes = QByteArray;

// Copies the image's bytes into a QByteArray, so images and files compare with QCOMPARE and a
// failure prints both sides.
Bytes ToBytes(const TFlashImage& Image) {
    return Bytes(reinterpret_cast<const char*>(Image.data()), static_cast<qsizetype>(Image.size()));
}

// The four ways a test can leave the current project; Run presses the toolbar button for each,
// except Close, which calls the window's own close().
enum class Command { New, Open, Exit, Close };
// How the save after a Yes answer ends. The order matters: saveQuestion treats SaveAsCancelled
// through SaveAsUncreatable as one range, the targets that show a Save As dialog.
enum class SaveTarget { None, FileName, SaveAsCancelled, SaveAsOk, SaveAsUncreatable, ReadOnlyFile, WriteCutShort };

}  // namespace

// These declarations let QTest::addColumn and QFETCH carry the two local enums and TMsgAnswer in
// data rows.
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(SaveTarget)
Q_DECLARE_METATYPE(TMsgAnswer)

class TstMainForm : public QObject {
    Q_OBJECT

  private:
    // The scripted platform: message-box answers, file-dialog replies and the sound player, each
    // recording what the window asked of it.
    TTestPlatform p_;
    // The window under test. It is remade for every test function and every data row, so no flag,
    // file name or selection carries over.
    std::unique_ptr<TMain> w_;
    // Holds every file a test writes; it is removed after the window in cleanup.
    std::unique_ptr<QTemporaryDir> dir_;

    QString PathOf(const QString& Name) const { return dir_->filePath(Name); }
    // Puts Image into the window the way a loaded project would be, then rebuilds the grid, the
    // free-text edit and the status line from it. ProjectModified is left to the window.
    void Rebuild(const TFlashImage& Image) {
        *w_->FlashImage = Image;
        w_->UpdateMessList();
    }
    // Saves Image as a project file named Name (through the core, not the window).
    QString ProjectFile(const QString& Name, const TFlashImage& Image) {
        // The file is written with PutFile straight from the bytes, so it holds exactly what Image
        // holds.
        const QString path = PathOf(Name);
        PutFile(path, ToBytes(Image));
        return path;
    }
    // Three fragments "a", "b" and "c", the grid's row 2 selected.
    void ListABCWithRowTwoSelected() {
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM22050, 10, "a");
        PutFragment(*image, 1, mfPCM22050, 10, "b");
        PutFragment(*image, 2, mfPCM22050, 10, "c");
        Rebuild(*image);
        // Grid row 0 is the header, so grid row 2 is fragment "b" and model row 1. The tests check
        // the selection through both numberings.
        w_->Mess->SetGridRow(2);
    }
    // Types Text key by key, as the keyboard would deliver it.
    void TypeIntoCopyright(const QString& Text) {
        // Each key is sent with Key_unknown and the character as its text. This is how a Cyrillic
        // letter arrives, so any character goes in, and sendEvent delivers it at once, before the
        // next line runs.
        w_->Copyright->setFocus();
        for (QChar c : Text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w_->Copyright, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w_->Copyright, &release);
        }
    }
    // Runs the chosen command synchronously; any message box or file dialog it opens is answered
    // from p_'s scripts.
    void Run(Command C) {
        switch (C) {
            case Command::New:
                w_->TB_New->click();
                break;
            case Command::Open:
                w_->TB_Open->click();
                break;
            case Command::Exit:
                w_->TB_Exit->click();
                break;
            case Command::Close:
                w_->close();
                break;
        }
    }

  private slots:
    // Runs before each test and each data row. A fresh TTestPlatform starts with no scripted
    // answers and no recorded boxes. The wait for exposure matters because the geometry, focus and
    // mouse tests need a shown, laid-out window.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        p_ = TTestPlatform();
        w_ = std::make_unique<TMain>(p_.Platform());
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    }
    // The window is destroyed before the temporary folder is removed.
    void cleanup() {
        w_.reset();
        dir_.reset();
    }

    // ---- the window and its controls

    void controlsAtTheirPlaces_data() {
        // Every rectangle is in the window's coordinates. Widgets below the grid are offset by the
        // bottom panel's top edge, 376, e.g. the edit sits at 376 + 16 = 392.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");  // relative to the window's client area
        QTest::newRow("ToolBar1") << "ToolBar1" << QRect(0, 0, 632, 29);
        QTest::newRow("TB_New") << "TB_New" << QRect(8, 2, 23, 23);
        QTest::newRow("TB_Open") << "TB_Open" << QRect(31, 2, 23, 23);
        QTest::newRow("TB_Save") << "TB_Save" << QRect(54, 2, 23, 23);
        QTest::newRow("TB_SaveAs") << "TB_SaveAs" << QRect(77, 2, 23, 23);
        QTest::newRow("TB_Export") << "TB_Export" << QRect(108, 2, 23, 23);
        QTest::newRow("TB_Exit") << "TB_Exit" << QRect(139, 2, 23, 23);
        QTest::newRow("Mess") << "Mess" << QRect(0, 29, 632, 347);
        QTest::newRow("Panel1") << "Panel1" << QRect(0, 376, 632, 53);
        QTest::newRow("Bevel1") << "Bevel1" << QRect(8, 376 + 7, 313, 42);
        QTest::newRow("Copyright") << "Copyright" << QRect(72, 376 + 16, 233, 21);
        QTest::newRow("BTN_Add") << "BTN_Add" << QRect(328, 376 + 15, 75, 25);
        QTest::newRow("BTN_Change") << "BTN_Change" << QRect(416, 376 + 15, 75, 25);
        QTest::newRow("BTN_Del") << "BTN_Del" << QRect(504, 376 + 15, 75, 25);
        QTest::newRow("BB_Play") << "BB_Play" << QRect(587, 376 + 15, 25, 25);
        QTest::newRow("StatusBar") << "StatusBar" << QRect(0, 429, 632, 19);
    }
    // mapTo(window, (0,0)) gives the widget's top-left corner however deeply it is nested in the
    // toolbar or panel, so one comparison covers position and size.
    void controlsAtTheirPlaces() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        auto* w = w_->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(QRect(w->mapTo(w_.get(), QPoint(0, 0)), w->size()), geometry);
    }

    // The label must start at (16, 392), be wide enough for its whole caption in the current font,
    // and end left of the edit it names.
    void labelShowsItsWholeCaption() {
        QCOMPARE(w_->Label2->mapTo(w_.get(), QPoint(0, 0)), QPoint(16, 376 + 20));
        QVERIFY(w_->Label2->width() >= w_->Label2->fontMetrics().horizontalAdvance(w_->Label2->text()));
        QVERIFY(w_->Label2->geometry().right() < w_->Copyright->geometry().left());
    }

    // Equal minimum and maximum sizes mean the window cannot be resized; with no maximize hint it
    // cannot be maximized either.
    void windowAndTexts() {
        QCOMPARE(w_->windowTitle(), QStringLiteral("Vorlak"));
        QCOMPARE(w_->size(), QSize(632, 448));
        QCOMPARE(w_->minimumSize(), w_->maximumSize());
        QVERIFY(!(w_->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(w_->BTN_Add->text(), QStringLiteral("&Добавить"));
        QCOMPARE(w_->BTN_Change->text(), QStringLiteral("&Изменить"));
        QCOMPARE(w_->BTN_Del->text(), QStringLiteral("&Удалить"));
        QVERIFY(w_->BB_Play->text().isEmpty());
        QCOMPARE(w_->Label2->text(), QStringLiteral("Copyright"));
        // The limit of 28 characters is also the free-text width that the save tests expect padded
        // in the file.
        QCOMPARE(w_->Copyright->maxLength(), 28);
        QCOMPARE(w_->TB_New->toolTip(), QStringLiteral("Новый"));
        QCOMPARE(w_->TB_Open->toolTip(), QStringLiteral("Открыть"));
        QCOMPARE(w_->TB_Save->toolTip(), QStringLiteral("Сохранить"));
        QVERIFY(w_->TB_SaveAs->toolTip().isEmpty());
        QCOMPARE(w_->TB_Export->toolTip(), QStringLiteral("Экспорт"));
        QCOMPARE(w_->TB_Exit->toolTip(), QStringLiteral("Выход"));
        QCOMPARE(w_->statusPanel[0]->width(), 150);
        QVERIFY(w_->statusPanel[0]->alignment() & Qt::AlignHCenter);
        QVERIFY(!w_->Timer->isActive());
        QCOMPARE(w_->Timer->interval(), 100);
        for (auto* b : {w_->TB_New, w_->TB_Open, w_->TB_Save, w_->TB_SaveAs, w_->TB_Export, w_->TB_Exit})
            QCOMPARE(b->iconSize(), QSize(16, 16));
    }

    // Walks the whole focus chain once, from the edit back to itself, keeping only the listed
    // widgets. Toolbar buttons or the header may sit between them; only their relative order is
    // checked. The edit must also hold the focus at start.
    void tabOrder() {
        const QList<QWidget*> expected{w_->Copyright, w_->BTN_Add, w_->BTN_Del, w_->BB_Play, w_->BTN_Change, w_->Mess};
        QList<QWidget*> seen;
        QWidget* w = w_->Copyright;
        do {
            if (expected.contains(w)) seen << w;
            w = w->nextInFocusChain();
        } while (w != w_->Copyright);
        QCOMPARE(seen, expected);
        QCOMPARE(w_->focusWidget(), w_->Copyright);
    }

    // An empty project shows the header row and one blank row numbered 0, with that row selected
    // and Change and Delete disabled. Cell takes (column, row).
    void startState() {
        QCOMPARE(w_->Mess->GridRowCount(), 2);
        QCOMPARE(w_->Mess->Cell(0, 0), QStringLiteral("№"));
        QCOMPARE(w_->Mess->Cell(1, 0), QStringLiteral("Описание"));
        QCOMPARE(w_->Mess->Cell(2, 0), QStringLiteral("Формат"));
        QCOMPARE(w_->Mess->Cell(0, 1), QStringLiteral("0"));
        QCOMPARE(w_->Mess->Cell(1, 1), QString());
        QCOMPARE(w_->Mess->Cell(2, 1), QString());
        QCOMPARE(w_->Mess->GridRow(), 1);
        QVERIFY(!w_->BTN_Change->isEnabled());
        QVERIFY(!w_->BTN_Del->isEnabled());
        QVERIFY(w_->BTN_Add->isEnabled());
        QCOMPARE(w_->statusPanel[0]->text(), QStringLiteral("Занято памяти: 0%"));
        QCOMPARE(w_->statusPanel[1]->text(),
                 QStringLiteral("   Program version: ") + QString::fromStdString(GetFileInfoString("FileVersion")));
        QCOMPARE(w_->Copyright->text(), QString());
        // Comparing cache keys checks that the button carries the PlayGlyph icon itself, not just
        // one that looks the same.
        QCOMPARE(w_->BB_Play->icon().cacheKey(), w_->PlayGlyph.cacheKey());
        QCOMPARE(w_->Mess->columnWidth(0), 26);
        QCOMPARE(w_->Mess->columnWidth(1), 474);
        QCOMPARE(w_->Mess->columnWidth(2), 110);
        // At start the image must equal EmptyImage byte for byte, and there is no file name and no
        // unsaved change.
        QCOMPARE(ToBytes(*w_->FlashImage), ToBytes(*EmptyImage()));
        QVERIFY(!w_->ProjectModified);
        QVERIFY(w_->ProjectFileName.isEmpty());
    }

    // Both 15×15 glyphs share the ring, black frame, white top-left edges, grey bottom-right edges
    // and olive face; the loop adds those rows for each glyph. The rows after it separate the play
    // triangle from the stop square by pixels on and just beside their outlines.
    void glyphs_data() {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QColor>("colour");
        const QColor aqua(0, 255, 255), olive(128, 128, 0), grey(127, 127, 127);
        for (bool stop : {false, true}) {
            const char* g = stop ? "stop " : "play ";
            QTest::addRow("%sring", g) << stop << QPoint(0, 7) << aqua;
            QTest::addRow("%sring corner", g) << stop << QPoint(14, 14) << aqua;
            QTest::addRow("%sframe", g) << stop << QPoint(1, 5) << QColor(Qt::black);
            QTest::addRow("%stop edge", g) << stop << QPoint(6, 2) << QColor(Qt::white);
            QTest::addRow("%sleft edge", g) << stop << QPoint(2, 8) << QColor(Qt::white);
            QTest::addRow("%sbottom edge", g) << stop << QPoint(6, 12) << grey;
            QTest::addRow("%sright edge", g) << stop << QPoint(12, 3) << grey;
            QTest::addRow("%sface", g) << stop << QPoint(3, 3) << olive;
        }
        QTest::newRow("play tip") << false << QPoint(9, 7) << QColor(Qt::black);
        QTest::newRow("play beside tip") << false << QPoint(9, 6) << QColor(128, 128, 0);
        QTest::newRow("play top") << false << QPoint(6, 4) << QColor(Qt::black);
        QTest::newRow("play right of top") << false << QPoint(7, 4) << QColor(128, 128, 0);
        QTest::newRow("play bottom") << false << QPoint(6, 10) << QColor(Qt::black);
        QTest::newRow("stop corner") << true << QPoint(5, 5) << QColor(Qt::black);
        QTest::newRow("stop far corner") << true << QPoint(9, 9) << QColor(Qt::black);
        QTest::newRow("stop outside") << true << QPoint(10, 9) << QColor(128, 128, 0);
    }
    // Besides the drawn colour, the glyph as shown must be fully transparent where the colour
    // equals GLYPH_TRANSPARENT and fully opaque everywhere else.
    void glyphs() {
        QFETCH(bool, stop);
        QFETCH(QPoint, pixel);
        QFETCH(QColor, colour);
        const QImage img = stop ? StopGlyphImage() : PlayGlyphImage();
        QCOMPARE(img.size(), QSize(15, 15));
        QCOMPARE(img.pixelColor(pixel), colour);
        const QImage shown = TransparentGlyph(img).toImage();
        QCOMPARE(qAlpha(shown.pixel(pixel)), colour == GLYPH_TRANSPARENT ? 0 : 255);
    }

    // A cheap check that each toolbar image was actually drawn: 16×16 with more than 20 opaque
    // pixels out of 256.
    void toolImagesAreDrawn() {
        for (int k = 0; k < TOOL_IMAGE_COUNT; ++k) {
            const QImage img = ToolImage(k).toImage();
            QCOMPARE(img.size(), QSize(16, 16));
            int opaque = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) opaque += qAlpha(img.pixel(x, y)) != 0;
            QVERIFY2(opaque > 20, qPrintable(QString::number(k)));
        }
    }

    // ---- the list

    void listWithGapInTheDirectory() {
        // Slot 2 is left free, so the list stops after slot 1 and the fragment in slot 3 is not
        // shown. The status line still counts its pages. Descriptions show the whole 21-character
        // field: "first" plus 16 spaces, and "second  " padded to the same width.
        auto image = EmptyImage();
        PutFragment(*image, 0, mfADPCM11025, 1000, "first");
        PutFragment(*image, 1, mfPCM22050, 528, "second  ");
        PutFragment(*image, 3, mfPCM11025, 40 * 528, "hidden", 100);  // behind a free slot
        Rebuild(*image);
        QCOMPARE(w_->Mess->GridRowCount(), 3);
        QCOMPARE(w_->Mess->Cell(0, 1), QStringLiteral("0"));
        QCOMPARE(w_->Mess->Cell(1, 1), QStringLiteral("first") + QString(16, ' '));
        QCOMPARE(w_->Mess->Cell(2, 1), QStringLiteral("ADPCM 11025 Hz"));
        QCOMPARE(w_->Mess->Cell(0, 2), QStringLiteral("1"));
        QCOMPARE(w_->Mess->Cell(1, 2), QStringLiteral("second") + QString(15, ' '));
        QCOMPARE(w_->Mess->Cell(2, 2), QStringLiteral("PCM 22050 Hz"));
        QVERIFY(w_->BTN_Change->isEnabled());
        QVERIFY(w_->BTN_Del->isEnabled());
        // 2 + 1 + 40 pages are used: 43 * 528 * 100 / 2160048 = 1.
        QCOMPARE(w_->statusPanel[0]->text(), QStringLiteral("Занято памяти: 1%"));
    }

    // MSG_SLOTS full slots give 101 rows, the header plus one per fragment numbered from 0, so
    // grid row 100 is number 99. A description that fills all 21 characters shows with no padding.
    void hundredFragments() {
        auto image = EmptyImage();
        for (int s = 0; s < MSG_SLOTS; ++s) PutFragment(*image, s, mfPCM11025, 100, "x");
        StrToPaddedChars(DescriptionField(*image, 99), "123456789012345678901");
        Rebuild(*image);
        QCOMPARE(w_->Mess->GridRowCount(), 101);
        QCOMPARE(w_->Mess->Cell(0, 100), QStringLiteral("99"));
        QCOMPARE(w_->Mess->Cell(1, 100), QStringLiteral("123456789012345678901"));
        w_->Mess->SetGridRow(100);
        // Back to two fragments: the selection moves to the last row.
        auto two = EmptyImage();
        // After the shrink, the selected row 100 no longer exists. The test expects it to move to
        // 2, the new last row, rather than back to 1.
        PutFragment(*two, 0, mfPCM11025, 100, "a");
        PutFragment(*two, 1, mfPCM11025, 100, "b");
        Rebuild(*two);
        QCOMPARE(w_->Mess->GridRowCount(), 3);
        QCOMPARE(w_->Mess->GridRow(), 2);
    }

    // A zero byte ends the description early: "ab cd" with byte 2 cleared shows "ab", and nothing
    // after the zero, not even padding, is shown.
    void descriptionWithZeroByte() {
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM11025, 10, "ab cd");
        DescriptionField(*image, 0)[2] = 0;
        Rebuild(*image);
        QCOMPARE(w_->Mess->Cell(1, 1), QStringLiteral("ab"));
    }

    // "Привет" is shown with 15 spaces, so each letter takes one byte of the 21-byte field.
    void cyrillicDescription() {
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM11025, 10, "Привет");
        Rebuild(*image);
        QCOMPARE(w_->Mess->Cell(1, 1), QStringLiteral("Привет") + QString(15, ' '));
    }

    // Format code 3 is given no text of its own. The cell keeps what the previous rebuild wrote
    // there, and the description is still rebuilt normally.
    void formatCodeThreeKeepsTheCell() {
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM11025, 10, "a");
        Rebuild(*image);
        QCOMPARE(w_->Mess->Cell(2, 1), QStringLiteral("PCM 11025 Hz"));
        SetMsgFormat(*image, 1, 3);
        Rebuild(*image);
        QCOMPARE(w_->Mess->Cell(2, 1), QStringLiteral("PCM 11025 Hz"));
        QCOMPARE(w_->Mess->Cell(1, 1), QStringLiteral("a") + QString(20, ' '));
    }

    void selectedRowKeepsItsHighlight_data() {
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("click below the last row") << false;
        QTest::newRow("Ctrl+click on the selected row") << true;
    }
    // Neither click lands on a new row. Both the window's row number and the one selected model
    // row must stay where they were.
    void selectedRowKeepsItsHighlight() {
        QFETCH(bool, ctrl);
        ListABCWithRowTwoSelected();
        const QPoint at = ctrl ? w_->Mess->visualRect(w_->Mess->model()->index(1, 1)).center()
                               : QPoint(100, w_->Mess->viewport()->height() - 10);
        QTest::mouseClick(w_->Mess->viewport(), Qt::LeftButton, ctrl ? Qt::ControlModifier : Qt::NoModifier, at);
        QCOMPARE(w_->Mess->GridRow(), 2);
        const QModelIndexList selected = w_->Mess->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().row(), 1);  // the grid's row 2
    }

    // The number column is fixed: a click there keeps the selection, a double click there runs
    // Change on the selected row; the other columns select as before.
    void numberColumnTakesNoSelection_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("rowAfter");
        QTest::newRow("number column") << 0 << 2;
        QTest::newRow("description column") << 1 << 3;
        QTest::newRow("format column") << 2 << 3;
    }
    // A click on row 3's number cell keeps row 2 selected; a click on its other cells moves to row
    // 3. The grid also allows only one selected row.
    void numberColumnTakesNoSelection() {
        QFETCH(int, column);
        QFETCH(int, rowAfter);
        ListABCWithRowTwoSelected();
        const QPoint at = w_->Mess->visualRect(w_->Mess->model()->index(2, column)).center();  // the grid's row 3
        QTest::mouseClick(w_->Mess->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(w_->Mess->GridRow(), rowAfter);
        QCOMPARE(w_->Mess->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(w_->Mess->selectionModel()->selectedRows().front().row(), rowAfter - 1);

        // A double click on row 1: the press, release, double click and release of the mouse.
        w_->Mess->SetGridRow(2);
        // A zero-length single shot runs inside the modal dialog's event loop once it opens. It
        // records the description the dialog started with and rejects it; if no dialog opened,
        // AddMsg is null and changed stays empty.
        const QPoint row1 = w_->Mess->visualRect(w_->Mess->model()->index(0, column)).center();
        QString changed;
        QTimer::singleShot(0, w_.get(), [&changed] {
            if (!AddMsg) return;
            changed = AddMsg->Description->text();
            AddMsg->reject();
        });
        // The full press, release, double-click, release sequence a real double click produces.
        // Its first press already selects row 1 in the description and format columns.
        QTest::mousePress(w_->Mess->viewport(), Qt::LeftButton, Qt::NoModifier, row1);
        QTest::mouseRelease(w_->Mess->viewport(), Qt::LeftButton, Qt::NoModifier, row1);
        QTest::mouseDClick(w_->Mess->viewport(), Qt::LeftButton, Qt::NoModifier, row1);
        QTest::mouseRelease(w_->Mess->viewport(), Qt::LeftButton, Qt::NoModifier, row1);
        // In the number column the double click edits the row that stays selected, row 2 ("b"). In
        // other columns row 1 is selected first, so "a" opens. A rejected dialog leaves the
        // project unchanged.
        QCOMPARE(changed, column == 0 ? QStringLiteral("b") : QStringLiteral("a"));
        QCOMPARE(w_->Mess->GridRow(), column == 0 ? 2 : 1);
        QVERIFY(!w_->ProjectModified);
    }

    void doubleClickOnHeaderRow_data() {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("changed");  // the description the change dialog opens with
        QTest::newRow("three fragments") << true << QStringLiteral("b");
        QTest::newRow("no fragment") << false << QString();
    }
    // A double click on the column header opens Change for the selected row when fragments exist,
    // and opens nothing on an empty list. The selection stays where it was either way.
    void doubleClickOnHeaderRow() {
        QFETCH(bool, listed);
        QFETCH(QString, changed);
        if (listed) ListABCWithRowTwoSelected();
        QString opened;
        QTimer answer;  // ends with the test, so it cannot answer a later dialog
        answer.setSingleShot(true);
        connect(&answer, &QTimer::timeout, [&opened] {
            if (!AddMsg) return;
            opened = AddMsg->Description->text();
            AddMsg->reject();
        });
        answer.start(0);
        QWidget* header = w_->Mess->horizontalHeader()->viewport();
        QTest::mouseDClick(header, Qt::LeftButton, Qt::NoModifier,
                           QPoint(w_->Mess->columnViewportPosition(1) + 10, header->height() / 2));
        // Lets the zero-interval timer fire here even when no modal loop ran, so it finds AddMsg
        // null and leaves opened as a null string, equal to the expected QString().
        QCoreApplication::processEvents();
        QCOMPARE(opened, changed);
        QCOMPARE(w_->Mess->GridRow(), listed ? 2 : 1);
        QVERIFY(!w_->ProjectModified);
    }

    // Rebuilding from an empty image after a list of fragments must blank row 1's description and
    // format and disable Change. Otherwise the old "a" row would be left showing.
    void emptyListAfterFragmentsClearsRowOne() {
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM22050, 10, "a");
        PutFragment(*image, 1, mfPCM22050, 10, "b");
        Rebuild(*image);
        Rebuild(*EmptyImage());
        QCOMPARE(w_->Mess->GridRowCount(), 2);
        QCOMPARE(w_->Mess->Cell(0, 1), QStringLiteral("0"));
        QCOMPARE(w_->Mess->Cell(1, 1), QString());
        QCOMPARE(w_->Mess->Cell(2, 1), QString());
        QVERIFY(!w_->BTN_Change->isEnabled());
    }

    // The stored free text comes back with its leading spaces. The rebuild also overwrites typed
    // text and restores the Play icon. The flag is cleared before the rebuild, so the last check
    // covers the rebuild alone.
    void rebuildPutsStoredFreeTextAndPlayGlyphBack() {
        auto image = EmptyImage();
        StrToPaddedChars(FreeTextField(*image), "  Stored");
        Rebuild(*image);
        QCOMPARE(w_->Copyright->text(), QStringLiteral("  Stored"));
        TypeIntoCopyright(QStringLiteral("xyz"));
        w_->BB_Play->setIcon(w_->StopGlyph);
        w_->ProjectModified = false;
        w_->UpdateMessList();
        QCOMPARE(w_->Copyright->text(), QStringLiteral("  Stored"));
        QCOMPARE(w_->BB_Play->icon().cacheKey(), w_->PlayGlyph.cacheKey());
        QVERIFY2(!w_->ProjectModified, "the program's own setting of the edit is no key press");
    }

    void fullDataAreaShowsHundredPercent() {
        auto image = EmptyImage();
        // One fragment spanning the whole data area, DATA_SIZE bytes, must show 100%.
        PutFragment(*image, 0, mfPCM11025, DATA_SIZE, "all");
        Rebuild(*image);
        QCOMPARE(w_->statusPanel[0]->text(), QStringLiteral("Занято памяти: 100%"));
    }

    // ---- the unsaved-changes flag

    void keyPressesInFreeText_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("modified");
        QTest::newRow("letter") << "" << int(Qt::Key_A) << 0 << "a" << true;
        QTest::newRow("cyrillic") << "" << int(Qt::Key_unknown) << 0 << "ж" << true;
        QTest::newRow("backspace in empty edit") << "" << int(Qt::Key_Backspace) << 0 << "\b" << true;
        QTest::newRow("refused, edit full") << QString(28, 'x') << int(Qt::Key_B) << 0 << "b" << true;
        QTest::newRow("enter") << "ab" << int(Qt::Key_Return) << 0 << "\r" << true;
        QTest::newRow("ctrl+v") << "ab" << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16" << true;
        QTest::newRow("escape") << "ab" << int(Qt::Key_Escape) << 0 << "\x1b" << true;
        QTest::newRow("delete") << "ab" << int(Qt::Key_Delete) << 0 << "\x7f" << false;
        QTest::newRow("left") << "ab" << int(Qt::Key_Left) << 0 << "" << false;
        QTest::newRow("shift") << "ab" << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << "" << false;
        QTest::newRow("tab") << "ab" << int(Qt::Key_Tab) << 0 << "\t" << false;
    }
    // Only the press is sent, which is enough to set the flag. For the full edit, the text must
    // also be unchanged, since maxLength is 28.
    void keyPressesInFreeText() {
        QFETCH(QString, before);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, modified);
        w_->Copyright->setText(before);
        w_->Copyright->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
        QApplication::sendEvent(w_->Copyright, &press);
        QCOMPARE(w_->ProjectModified, modified);
        if (before.size() == 28) QCOMPARE(w_->Copyright->text(), before);
    }

    // Delete and cut() both change the text, yet neither may mark the project as changed.
    void deleteAndCutDoNotCount() {
        w_->Copyright->setText(QStringLiteral("abc"));
        w_->Copyright->setFocus();
        w_->Copyright->setCursorPosition(0);
        QTest::keyClick(w_->Copyright, Qt::Key_Delete);
        QCOMPARE(w_->Copyright->text(), QStringLiteral("bc"));
        w_->Copyright->selectAll();
        w_->Copyright->cut();
        QVERIFY(!w_->ProjectModified);
    }

    void successfulCommandsClearTheFlag_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("New") << 0;
        QTest::newRow("Open") << 1;
        QTest::newRow("Save") << 2;
        QTest::newRow("Save As") << 3;
    }
    // Typing one character sets the flag. The scripted No answers the save question New and Open
    // ask first, and the single accepted dialog reply is taken by Open or Save As. Save uses the
    // known file name without a dialog. New clears the name; the other three keep the file.
    void successfulCommandsClearTheFlag() {
        QFETCH(int, which);
        const QString file = ProjectFile("p.bin", *EmptyImage());
        w_->ProjectFileName = file;
        TypeIntoCopyright(QStringLiteral("t"));
        QVERIFY(w_->ProjectModified);
        p_.boxes->answers = {TMsgAnswer::No};
        p_.dialogs->Accept(file);
        QWidget* buttons[] = {w_->TB_New, w_->TB_Open, w_->TB_Save, w_->TB_SaveAs};
        static_cast<QAbstractButton*>(buttons[which])->click();
        QVERIFY(!w_->ProjectModified);
        QCOMPARE(w_->ProjectFileName, which == 0 ? QString() : file);
    }

    // ---- the save question

    void saveQuestion_data() {
        QTest::addColumn<Command>("command");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<TMsgAnswer>("answer");
        QTest::addColumn<SaveTarget>("target");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<QStringList>("texts");  // every box shown, in order

        const QString q = QStringLiteral("Сохранить проект?");
        const QString cannotCreate = QStringLiteral("Невозможно создать файл!");
        // The expected text for a write stopped by the file-size limit is the system's message for
        // EFBIG with a full stop added.
        const QString fileTooLarge = QString::fromLocal8Bit(std::strerror(EFBIG)) + ".";
        for (Command c : {Command::New, Command::Open, Command::Exit, Command::Close}) {
            const char* n = c == Command::New    ? "New"
                            : c == Command::Open ? "Open"
                            : c == Command::Exit ? "Exit"
                                                 : "Close";
            QTest::addRow("%s unchanged", n)
                << c << false << TMsgAnswer::Yes << SaveTarget::None << true << QStringList();
            QTest::addRow("%s No", n) << c << true << TMsgAnswer::No << SaveTarget::None << true << QStringList{q};
            QTest::addRow("%s Cancel", n)
                << c << true << TMsgAnswer::Cancel << SaveTarget::None << false << QStringList{q};
            QTest::addRow("%s Yes, saved", n)
                << c << true << TMsgAnswer::Yes << SaveTarget::FileName << true << QStringList{q};
            QTest::addRow("%s Yes, Save As saved", n)
                << c << true << TMsgAnswer::Yes << SaveTarget::SaveAsOk << true << QStringList{q};
            QTest::addRow("%s Yes, Save As cancelled", n)
                << c << true << TMsgAnswer::Yes << SaveTarget::SaveAsCancelled << true << QStringList{q};
            QTest::addRow("%s Yes, Save As cannot create", n)
                << c << true << TMsgAnswer::Yes << SaveTarget::SaveAsUncreatable << false
                << QStringList{q, cannotCreate};
            QTest::addRow("%s Yes, read-only file", n)
                << c << true << TMsgAnswer::Yes << SaveTarget::ReadOnlyFile << false << QStringList{q, cannotCreate};
            QTest::addRow("%s Yes, write cut short", n)
                << c << true << TMsgAnswer::Yes << SaveTarget::WriteCutShort << false << QStringList{q, fileTooLarge};
        }
    }
    void saveQuestion() {
        QFETCH(Command, command);
        QFETCH(bool, modified);
        QFETCH(TMsgAnswer, answer);
        QFETCH(SaveTarget, target);
        QFETCH(bool, goesOn);
        QFETCH(QStringList, texts);

        // The free text is stored as a save of the empty edit would store it. That way a save in
        // this test rewrites exactly the bytes held in before.
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM11025, 600, "frag");
        StrToPaddedChars(FreeTextField(*image), "");  // what a save of the empty edit stores
        Rebuild(*image);
        const Bytes before = ToBytes(*w_->FlashImage);
        const QString oldFile = PathOf("old.bin");
        // 3000 bytes that no image could produce, so a failed save that touched the old file would
        // show.
        const Bytes oldContent(3000, 'o');
        PutFile(oldFile, oldContent);
        w_->ProjectModified = modified;
        switch (target) {
            case SaveTarget::FileName:
            case SaveTarget::WriteCutShort:
                w_->ProjectFileName = oldFile;
                break;
            // The mode 0444 makes the existing project file read-only, so opening it for writing
            // fails.
            case SaveTarget::ReadOnlyFile:
                w_->ProjectFileName = oldFile;
                ::chmod(QFile::encodeName(oldFile).constData(), 0444);
                break;
            case SaveTarget::SaveAsOk:
                p_.dialogs->Accept(PathOf("new.bin"));
                break;
            case SaveTarget::SaveAsCancelled:
                p_.dialogs->Cancel();
                break;
            case SaveTarget::SaveAsUncreatable:
                p_.dialogs->Accept(PathOf("no/such/folder/p.bin"));
                break;
            case SaveTarget::None:
                break;
        }
        p_.boxes->answers = {answer};
        // Each file dialog the window shows takes one scripted reply. The number of replies taken
        // therefore counts the Save As dialogs; the Open dialog finds none left and is cancelled.
        const std::size_t dialogsBefore = p_.dialogs->replies.size();
        {
            std::unique_ptr<FileSizeLimit> limit;
            // The limit lives only inside the block, so it is lifted before the files are read
            // back below.
            if (target == SaveTarget::WriteCutShort) limit = std::make_unique<FileSizeLimit>(64 * 1024);
            Run(command);
        }
        const int saveDialogs = int(dialogsBefore - p_.dialogs->replies.size());

        QCOMPARE(p_.boxes->Texts(), texts);
        for (const auto& shown : p_.boxes->shown) QCOMPARE(shown.caption, QStringLiteral("Vorlak"));
        if (!texts.isEmpty()) {
            QCOMPARE(p_.boxes->shown[0].buttons, TMsgButtons::YesNoCancel);
            QCOMPARE(p_.boxes->shown[0].icon, TMsgIcon::Question);
        }
        if (texts.size() > 1) QCOMPARE(p_.boxes->shown[1].icon, TMsgIcon::Error);

        // What the save did.
        if (target == SaveTarget::FileName) QCOMPARE(ReadFile(oldFile), before);
        if (target == SaveTarget::SaveAsOk) QCOMPARE(ReadFile(PathOf("new.bin")), before);
        if (target == SaveTarget::WriteCutShort || target == SaveTarget::ReadOnlyFile)
            QCOMPARE(ReadFile(oldFile), oldContent);
        // Exactly one dialog is taken for the three Save As targets and none for the others; this
        // relies on the enum order.
        QCOMPARE(saveDialogs, int(target >= SaveTarget::SaveAsCancelled && target <= SaveTarget::SaveAsUncreatable));

        // Whether the command went on.
        switch (command) {
            case Command::New:
                QCOMPARE(w_->Mess->GridRowCount() == 2 && w_->Mess->Cell(1, 1).isEmpty(), goesOn);
                QCOMPARE(ToBytes(*w_->FlashImage) == before, !goesOn);
                if (goesOn) QVERIFY(w_->ProjectFileName.isEmpty());
                break;
            case Command::Open:
                // The open dialog (cancelled by the script) is shown only when the command goes on.
                QCOMPARE(p_.dialogs->shown.empty() ? false : p_.dialogs->shown.back().kind == TFileDialog::TKind::Open,
                         goesOn);
                QCOMPARE(ToBytes(*w_->FlashImage), before);
                break;
            case Command::Exit:
            case Command::Close:
                QCOMPARE(w_->isVisible(), !goesOn);
                break;
        }
        if (!goesOn) QVERIFY2(w_->ProjectModified, "the changes are still unsaved");
    }

    // Exit closes the window, and the close runs the question again. Two answers are scripted but
    // only one box may appear.
    void exitAsksOnlyOnce() {
        w_->ProjectModified = true;
        p_.boxes->answers = {TMsgAnswer::No, TMsgAnswer::No};
        w_->TB_Exit->click();
        QVERIFY(!w_->isVisible());
        QCOMPARE(p_.boxes->shown.size(), std::size_t(1));
    }

    // After Cancel the window stays open and the flag is still set, so the second close asks
    // again. The No answer then lets it close.
    void cancelledCloseAsksAgainNextTime() {
        w_->ProjectModified = true;
        p_.boxes->answers = {TMsgAnswer::Cancel, TMsgAnswer::No};
        w_->close();
        QVERIFY(w_->isVisible());
        w_->close();
        QVERIFY(!w_->isVisible());
        QCOMPARE(p_.boxes->shown.size(), std::size_t(2));
    }

    // With no unsaved change, closing must stop the player exactly once, drop its held data, stop
    // the 100 ms timer and set Stopped.
    void closingStopsThePlayback() {
        w_->Stopped = false;
        p_.player->Play(std::vector<std::uint8_t>(100, 0x80));
        w_->Timer->start();
        w_->close();
        QVERIFY(!w_->isVisible());
        QVERIFY(w_->Stopped);
        QVERIFY(!p_.player->playing);
        QVERIFY(p_.player->held.empty());
        QVERIFY(!w_->Timer->isActive());
        QCOMPARE(p_.player->stops, 1);
    }

    // A close refused by Cancel leaves the playback, its timer and Stopped untouched.
    void cancelledCloseLeavesThePlaybackRunning() {
        w_->Stopped = false;
        p_.player->Play(std::vector<std::uint8_t>(100, 0x80));
        w_->Timer->start();
        w_->ProjectModified = true;
        p_.boxes->answers = {TMsgAnswer::Cancel};
        w_->close();
        QVERIFY(!w_->Stopped);
        QVERIFY(w_->Timer->isActive());
        QCOMPARE(p_.player->stops, 0);
        QVERIFY(p_.player->playing);
        // Stopped is set back before cleanup destroys the window.
        w_->Stopped = true;
    }

    // ---- Save, Save As and Open

    void saveWithoutFileNameIsSaveAs() {
        p_.dialogs->Cancel();
        w_->ProjectModified = true;
        w_->TB_Save->click();
        QCOMPARE(p_.dialogs->shown.size(), std::size_t(1));
        QCOMPARE(p_.dialogs->shown[0].kind, TFileDialog::TKind::Save);
        QVERIFY(w_->ProjectFileName.isEmpty());
        QVERIFY(w_->ProjectModified);
    }

    // The first reply also picks filter index 1. A file name left in SFD must not show in any
    // dialog. The Save As dialog remembers the filter index from its confirmed use, while the Open
    // dialog keeps its own, still 0.
    void dialogsShowProjectFilterAndEmptyName() {
        w_->SFD.fileName = QStringLiteral("left over");
        p_.dialogs->Accept(PathOf("a.bin"), 1);
        w_->TB_SaveAs->click();
        p_.dialogs->Cancel();
        w_->TB_SaveAs->click();
        p_.dialogs->Cancel();
        w_->TB_Open->click();
        const auto& shown = p_.dialogs->shown;
        QCOMPARE(shown.size(), std::size_t(3));
        for (const auto& d : shown) {
            QCOMPARE(d.filter, QStringLiteral("Файлы проекта (*.bin);;Все файлы (*)"));
            QVERIFY(d.fileName.isEmpty());
        }
        QCOMPARE(shown[0].defaultSuffix, QStringLiteral("bin"));
        QVERIFY(shown[0].overwritePrompt);
        QCOMPARE(shown[1].filterIndex, 1);  // kept from the confirmed use before
        QCOMPARE(shown[2].filterIndex, 0);  // the open dialog keeps its own
        QCOMPARE(shown[2].kind, TFileDialog::TKind::Open);
    }

    void saveThenOpenGivesTheSameBytes() {
        auto image = EmptyImage();
        PutFragment(*image, 0, mfADPCM11025, 5000, "Один");
        // Fills the fragment's data with a pattern of varying bytes, k * 13 cut to 8 bits, so any
        // shifted or dropped byte shows in the comparison.
        for (int k = 0; k < 5000; ++k) (*image)[DATA_OFFSET + k] = static_cast<std::uint8_t>(k * 13);
        Rebuild(*image);
        TypeIntoCopyright(QStringLiteral(" (c) Фирма "));
        const QString path = PathOf("round.bin");
        p_.dialogs->Accept(path);
        w_->TB_SaveAs->click();
        QVERIFY(p_.boxes->shown.empty());
        QCOMPARE(w_->ProjectFileName, path);
        QVERIFY(!w_->ProjectModified);

        // The saved file is the whole image, IMAGE_SIZE bytes. The 11 typed characters are padded
        // with 17 spaces to the field's 28.
        const Bytes saved = ReadFile(path);
        QCOMPARE(saved.size(), qsizetype(IMAGE_SIZE));
        QCOMPARE(saved, ToBytes(*w_->FlashImage));
        // The free text exactly as typed, in Windows-1251, padded with spaces.
        QCOMPARE(saved.mid(FREE_TEXT_OFFSET, FREE_TEXT_LEN), Bytes(" (c) \xD4\xE8\xF0\xEC\xE0 ") + Bytes(28 - 11, ' '));

        // A second window with its own platform opens the file. It must get the same bytes and
        // file name. Its edit shows the text without the trailing pad but keeps the leading space.
        TTestPlatform p2;
        TMain other(p2.Platform());
        p2.dialogs->Accept(path);
        other.TB_Open->click();
        QVERIFY(p2.boxes->shown.empty());
        QCOMPARE(ToBytes(*other.FlashImage), saved);
        QCOMPARE(other.ProjectFileName, path);
        QCOMPARE(other.Copyright->text(), QStringLiteral(" (c) Фирма"));
        QCOMPARE(other.Mess->Cell(1, 1), QStringLiteral("Один") + QString(17, ' '));
    }

    // A save with an empty edit still fills all 28 bytes of the free-text field with spaces.
    void emptyFreeTextIsSavedAsSpaces() {
        const QString path = PathOf("e.bin");
        p_.dialogs->Accept(path);
        w_->TB_SaveAs->click();
        QCOMPARE(ReadFile(path).mid(FREE_TEXT_OFFSET, FREE_TEXT_LEN), Bytes(28, ' '));
    }

    // The window as the program starts it, the signal of a write past the file-size limit left at
    // its default, which would end the process.
    void saveUnderFileSizeLimitReportsTheErrorAndKeepsTheOldFile() {
        std::signal(SIGXFSZ, SIG_DFL);
        w_ = std::make_unique<TMain>(p_.Platform());
        const QString oldFile = PathOf("old.bin");
        const Bytes oldContent(3000, 'o');
        PutFile(oldFile, oldContent);
        w_->ProjectFileName = oldFile;
        w_->ProjectModified = true;
        {
            // A 1 MiB limit on the written file size, lifted when the block ends.
            FileSizeLimit limit(1024 * 1024, FileSizeLimit::Signal::Keep);
            w_->TB_Save->click();
        }
        QCOMPARE(p_.boxes->Texts(), QStringList{QString::fromLocal8Bit(std::strerror(EFBIG)) + "."});
        QCOMPARE(p_.boxes->shown[0].icon, TMsgIcon::Error);
        QCOMPARE(ReadFile(oldFile), oldContent);
        // Besides the error box and the untouched old file, the folder must hold nothing else,
        // hidden files included: no partial or temporary file is left behind.
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.bin")});
        QVERIFY(w_->ProjectModified);
    }

    // A name that is a link to a file not yet there: the file is made where the link points.
    void saveAsThroughLinkWritesWhereItPoints() {
        // The link's relative target is resolved from the link's own folder, so it names
        // sub/target.bin next to it, which does not exist yet.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("sub")));
        const QString link = PathOf("link.bin");
        QVERIFY(QFile::link(QStringLiteral("sub/target.bin"), link));
        p_.dialogs->Accept(link);
        w_->TB_SaveAs->click();
        QVERIFY(p_.boxes->shown.empty());
        // The file appears at the link's target and the link itself stays a link. The window
        // remembers the name it was given, the link.
        QCOMPARE(ReadFile(PathOf("sub/target.bin")), ToBytes(*w_->FlashImage));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), PathOf("sub/target.bin"));
        QCOMPARE(w_->ProjectFileName, link);
    }

    // A name inside a missing folder gives one error box with only an OK button. The image does
    // not take the typed text, and the name and flag are unchanged.
    void saveToUncreatableFileKeepsEverything() {
        w_->Copyright->setText(QStringLiteral("typed"));
        w_->ProjectModified = true;
        const Bytes before = ToBytes(*w_->FlashImage);
        p_.dialogs->Accept(PathOf("missing/x.bin"));
        w_->TB_SaveAs->click();
        QCOMPARE(p_.boxes->Texts(), QStringList{QStringLiteral("Невозможно создать файл!")});
        QCOMPARE(p_.boxes->shown[0].icon, TMsgIcon::Error);
        QCOMPARE(p_.boxes->shown[0].buttons, TMsgButtons::Ok);
        QCOMPARE(ToBytes(*w_->FlashImage), before);
        QVERIFY(w_->ProjectFileName.isEmpty());
        QVERIFY(w_->ProjectModified);
    }

    // A good file is IMAGE_SIZE zero bytes with "*FDA*" at SIGNATURE_OFFSET. The lower-case row
    // shows that the signature check is case-sensitive. A null Bytes() means no file is written,
    // which differs from an empty file.
    void openRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Bytes>("content");  // null: no file
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("message");
        Bytes good(IMAGE_SIZE, '\0');
        good.replace(SIGNATURE_OFFSET, 5, "*FDA*");
        Bytes lower = good;
        lower.replace(SIGNATURE_OFFSET, 5, "*fda*");
        Bytes wrong = good;
        wrong[SIGNATURE_OFFSET + 4] = '#';
        const QString cannotOpen = QStringLiteral("Невозможно открыть файл!");
        const QString badFormat = QStringLiteral("Неверный формат файла!");
        const QString eof = QStringLiteral("Read beyond end of file.");
        QTest::newRow("missing") << "none.bin" << Bytes() << false << cannotOpen;
        QTest::newRow("read-only") << "ro.bin" << good << true << cannotOpen;
        QTest::newRow("wrong signature") << "w.bin" << wrong << false << badFormat;
        QTest::newRow("lower-case signature") << "l.bin" << lower << false << badFormat;
        QTest::newRow("shorter than signature") << "s.bin" << Bytes(2632, '*') << false << eof;
        QTest::newRow("signature, cut short") << "c.bin" << good.left(IMAGE_SIZE / 2) << false << eof;
    }
    void openRefusals() {
        QFETCH(QString, name);
        QFETCH(Bytes, content);
        QFETCH(bool, readOnly);
        QFETCH(QString, message);
        // The previous project: opened from a file, then changed by typing.
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM22050, 700, "prev");
        const QString prevFile = ProjectFile("prev.bin", *image);
        p_.dialogs->Accept(prevFile);
        w_->TB_Open->click();
        TypeIntoCopyright(QStringLiteral("unsaved"));
        const Bytes before = ToBytes(*w_->FlashImage);

        const QString path = PathOf(name);
        if (!content.isNull()) PutFile(path, content);
        if (readOnly) ::chmod(QFile::encodeName(path).constData(), 0444);
        p_.boxes->answers = {TMsgAnswer::No};
        p_.dialogs->Accept(path);
        w_->TB_Open->click();

        // The question comes first, then the error for the file. After a refused open, the image,
        // file name, unsaved flag, list and edit must all still be the previous project's.
        QCOMPARE(p_.boxes->Texts(), (QStringList{QStringLiteral("Сохранить проект?"), message}));
        QCOMPARE(p_.boxes->shown[1].icon, TMsgIcon::Error);
        QCOMPARE(p_.boxes->shown[1].buttons, TMsgButtons::Ok);
        QCOMPARE(p_.boxes->shown[1].caption, QStringLiteral("Vorlak"));
        QCOMPARE(ToBytes(*w_->FlashImage), before);
        QCOMPARE(w_->ProjectFileName, prevFile);
        QVERIFY(w_->ProjectModified);
        QCOMPARE(w_->Mess->Cell(1, 1), QStringLiteral("prev") + QString(17, ' '));
        QCOMPARE(w_->Copyright->text(), QStringLiteral("unsaved"));
    }

    // A file longer than the image is accepted. Its first IMAGE_SIZE bytes become the image and
    // the rest is ignored, with no message.
    void openOfLongerFileTakesItsStart() {
        Bytes content(IMAGE_SIZE + 100, '\x11');
        content.replace(SIGNATURE_OFFSET, 5, "*FDA*");
        const QString path = PathOf("long.bin");
        PutFile(path, content);
        p_.dialogs->Accept(path);
        w_->TB_Open->click();
        QVERIFY(p_.boxes->shown.empty());
        QCOMPARE(ToBytes(*w_->FlashImage), content.left(IMAGE_SIZE));
    }

    // Text bytes that the operator does not edit come back as they were. The free text is any
    // 28 bytes without a zero; a description survives the OK without a sound file, which trims
    // 0x01-0x20 at both ends, when its first and last bytes lie above 0x20.
    void untouchedTextBytesSurvive_data() {
        QTest::addColumn<Bytes>("freeText");
        QTest::addColumn<Bytes>("description");
        // 0x98 in both, and every other byte of 0x80-0x9F in one of them.
        Bytes freeText("\x01", 1);
        // 0x01 and 0x1F sit at the ends of the free text. This shows that bytes at or below 0x20
        // survive in that field, unlike the trimmed description.
        for (int b = 0x80; b <= 0x97; ++b) freeText += char(b);
        freeText += Bytes("\x1F\x98\xFF", 3);
        Bytes description(
            "\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\x09\xA0\xAD\x7F \x0A\x0D\xC0\xFF\xB9\x01\x81"
            "A");
        QTest::newRow("0x80-0x9F") << freeText << description;
        // Every other byte 0x01-0xFF, 45 at a time in the two fields.
        for (int first = 1, round = 1; first <= 0xFF; ++round) {
            // Each round continues the byte sequence where the previous round stopped. The
            // description starts with 0x98 and ends with 0xFF, so the trim has nothing to remove.
            // Once the bytes run past 0xFF, 'f' and 'd' fill the rest.
            Bytes f, d("\x98", 1);
            while (f.size() < FREE_TEXT_LEN) f += char(first <= 0xFF ? first++ : 'f');
            while (d.size() < DESC_LEN - 1) d += char(first <= 0xFF ? first++ : 'd');
            d += '\xFF';
            QTest::newRow(qPrintable(QStringLiteral("all bytes, part %1").arg(round))) << f << d;
        }
    }
    // Runs twice on the same image, Open and Save, then Open, OK in Change, and Save. Both must
    // give back a file identical to the one written.
    void untouchedTextBytesSurvive() {
        QFETCH(Bytes, freeText);
        QFETCH(Bytes, description);
        QCOMPARE(freeText.size(), qsizetype(FREE_TEXT_LEN));
        QCOMPARE(description.size(), qsizetype(DESC_LEN));
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM11025, 600, "first");
        PutFragment(*image, 1, mfADPCM11025, 700, "second");
        std::memcpy(image->data() + FREE_TEXT_OFFSET, freeText.constData(), FREE_TEXT_LEN);
        std::memcpy(DescriptionField(*image, 1).data(), description.constData(), DESC_LEN);
        const Bytes original = ToBytes(*image);

        for (bool change : {false, true}) {
            const QString path = ProjectFile(QStringLiteral("made elsewhere.bin"), *image);
            p_.dialogs->Accept(path);
            w_->TB_Open->click();
            if (change) {
                w_->Mess->SetGridRow(2);
                QString shown;
                bool closedByOk = false;
                // Clicks OK inside the Change dialog's loop. If the dialog stays open because OK
                // was refused, it is rejected so the test cannot hang, and closedByOk stays false
                // to fail the check below.
                QTimer::singleShot(0, w_.get(), [&] {
                    if (!AddMsg) return;
                    shown = AddMsg->Description->text();
                    AddMsg->BTN_OK->click();
                    closedByOk = !AddMsg->isVisible();
                    if (!closedByOk) AddMsg->reject();
                });
                w_->BTN_Change->click();
                QVERIFY(closedByOk);
                QVERIFY(w_->ProjectModified);
                QCOMPARE(shown, QString::fromUtf8(CharsUpToZeroTrimmed(DescriptionField(*image, 1))));
            }
            w_->TB_Save->click();
            QVERIFY(p_.boxes->shown.empty());
            QVERIFY(!w_->ProjectModified);
            QVERIFY2(ReadFile(path) == original, change ? "Open + Change + Save" : "Open + Save");
        }
    }

    // New from a loaded, named project resets the image to EmptyImage. It also clears the list,
    // edit, status, file name and flag.
    void newEmptiesEverything() {
        auto image = EmptyImage();
        PutFragment(*image, 0, mfPCM22050, 700, "a");
        StrToPaddedChars(FreeTextField(*image), "text");
        Rebuild(*image);
        w_->ProjectFileName = PathOf("x.bin");
        w_->TB_New->click();
        QCOMPARE(ToBytes(*w_->FlashImage), ToBytes(*EmptyImage()));
        QCOMPARE(w_->Mess->GridRowCount(), 2);
        QCOMPARE(w_->Mess->Cell(1, 1), QString());
        QCOMPARE(w_->Mess->Cell(2, 1), QString());
        QCOMPARE(w_->Copyright->text(), QString());
        QCOMPARE(w_->statusPanel[0]->text(), QStringLiteral("Занято памяти: 0%"));
        QVERIFY(w_->ProjectFileName.isEmpty());
        QVERIFY(!w_->ProjectModified);
    }
};

// QTEST_MAIN builds the QApplication and runs every private slot. The .moc include adds the
// meta-object code the Q_OBJECT class in this file needs.
QTEST_MAIN(TstMainForm)
#include "tst_mainform.moc"
