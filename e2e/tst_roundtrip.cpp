// The whole road of a voice image through both programs: sound files made here are added in the
// editor's window, the project is saved, the programmer's window writes it into the simulated chip
// and reads the chip back into a second file, and a fresh editor window opens that file. A read
// job stopped half-way leaves a file the editor refuses, keeping the project it has.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>

#include "editor/app/AddMsgForm.h"
#include "editor/app/MainForm.h"
#include "editor/tests/app/TestPlatform.h"
#include "programmer/app/MainForm.h"
#include "programmer/app/Widgets.h"
#include "programmer/sim/SimRig.h"
#include "programmer/tests/app/Scripted.h"
#include "tests/support/QtFiles.h"

using test_support::ReadFile;
using test_support::WriteFile;

namespace {

constexpr int kPageSize = 528;
constexpr int kPageCount = 4096;
constexpr qsizetype kImageSize = qsizetype{kPageSize} * kPageCount;
constexpr qint64 kDataSize = qint64{kPageCount - 5} * kPageSize;

void PutSample16(QByteArray& Out, double Value) {
    const auto s = static_cast<std::int16_t>(std::lround(Value));
    Out.append(static_cast<char>(s & 0xFF));
    Out.append(static_cast<char>((s >> 8) & 0xFF));
}

// A sine sweeping from 100 Hz to 4000 Hz at 22050 samples a second, 16-bit signed LE.
QByteArray Sweep16(int Samples) {
    QByteArray out;
    double phase = 0;
    for (int i = 0; i < Samples; ++i) {
        const double f = 100.0 + 3900.0 * i / Samples;
        phase += 2 * std::numbers::pi * f / 22050.0;
        PutSample16(out, 26000.0 * std::sin(phase));
    }
    return out;
}

// White noise, 8-bit unsigned.
QByteArray Noise8(int Samples) {
    QByteArray out(Samples, Qt::Uninitialized);
    quint32 x = 12345;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A 440 Hz tone at 11025 samples a second, 16-bit signed LE.
QByteArray Tone16(int Samples) {
    QByteArray out;
    for (int i = 0; i < Samples; ++i) PutSample16(out, 20000.0 * std::sin(2 * std::numbers::pi * 440.0 * i / 11025.0));
    return out;
}

// 16-bit samples as the editor stores them in 8 bits: the high byte, its sign bit flipped.
QByteArray HighBytes(const QByteArray& Wide) {
    QByteArray out;
    for (qsizetype i = 1; i < Wide.size(); i += 2) out.append(static_cast<char>(Wide[i] ^ 0x80));
    return out;
}

QByteArray Windows1251(const QString& Text, int Width) {
    QStringEncoder enc("windows-1251");
    QByteArray b = enc.encode(Text);
    return b.leftJustified(Width, ' ');
}

// What the fragment list shows: its row count and every cell, header row included.
struct TListView {
    int rows = 0;
    QStringList cells;
    bool operator==(const TListView&) const = default;
};

// An editor window with scripted dialogs, boxes and clock.
struct TEditor {
    vorlak::TTestPlatform p;
    std::unique_ptr<vorlak::TMain> w;

    TEditor() : w(std::make_unique<vorlak::TMain>(p.Platform())) { w->show(); }

    // Add with the real dialog: while it is shown modally, the file, width, format and
    // description are entered and OK is clicked. True when the dialog came up and closed on OK.
    bool Add(const QString& File, const char* Format, bool Wide, const QString& Description) {
        bool shown = false;
        bool closed = false;
        QTimer::singleShot(0, w.get(), [&] {
            vorlak::TAddMsg* d = vorlak::AddMsg;
            if (!d || QApplication::activeModalWidget() != d) return;
            shown = true;
            d->NameFile->setText(File);
            (Wide ? d->RB_16bit : d->RB_8bit)->setChecked(true);
            d->findChild<QRadioButton*>(QLatin1String(Format))->setChecked(true);
            d->Description->setText(Description);
            d->BTN_OK->click();
            closed = !d->isVisible();
            if (!closed) d->reject();
        });
        w->BTN_Add->click();
        QCoreApplication::processEvents();
        return shown && closed;
    }

    // Exports list row Row into File through the save dialog.
    void Export(int Row, const QString& File) {
        w->Mess->SetGridRow(Row);
        p.dialogs->Accept(File);
        w->TB_Export->click();
    }

    // Opens File with the Open command (the save question, if asked, answered with Answer).
    void Open(const QString& File, vorlak::TMsgAnswer Answer = vorlak::TMsgAnswer::No) {
        p.boxes->answers.push_back(Answer);
        p.dialogs->Accept(File);
        w->TB_Open->click();
        p.boxes->answers.clear();
    }

    TListView List() const {
        TListView v;
        v.rows = w->Mess->GridRowCount();
        for (int r = 0; r < v.rows; ++r)
            for (int c = 0; c < 3; ++c) v.cells << w->Mess->Cell(c, r);
        return v;
    }
    QByteArray Image() const { return QByteArray(reinterpret_cast<const char*>(w->FlashImage->data()), kImageSize); }
    QString UsedShare() const { return w->statusPanel[0]->text(); }
};

// A programmer window over the simulated cable and chip, with scripted boxes and dialogs.
struct TProgrammer {
    kemrup::sim::SimRig rig{kemrup::sim::ChipTiming{5, 30, 20, 20000}};
    kemrup::testing::ScriptedBoxes boxes;
    kemrup::testing::ScriptedDialogs dialogs;
    int terminates = 0;
    std::unique_ptr<kemrup::TMain> w;

    TProgrammer() {
        kemrup::TMainServices s;
        s.boxes = &boxes;
        s.dialogs = &dialogs;
        s.terminate = [this] { ++terminates; };
        w = std::make_unique<kemrup::TMain>(rig.system, rig.Port(), s);
        w->show();
    }
    ~TProgrammer() { w.reset(); }  // before the rig

    template <class T>
    T* Find(const char* Name) const {
        return w->findChild<T*>(QLatin1String(Name));
    }
    QPushButton* Button(const char* Name) const { return Find<QPushButton>(Name); }
    kemrup::TGauge* PB() const { return Find<kemrup::TGauge>("PB"); }

    // Picks File with the browse button of the file edit Edit.
    void Choose(const char* Edit, const QString& File) {
        dialogs.answer = File;
        Find<kemrup::TFilenameEdit>(Edit)->Button()->click();
        dialogs.answer.clear();
    }

    // Lets the main thread's messages run while the job runs and Go() holds; false when the
    // worker never ends (a guard against a hang only).
    bool RunWhile(const std::function<bool()>& Go = [] { return true; }) {
        QElapsedTimer guard;
        guard.start();
        while (w->JobRunning() && Go()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (guard.elapsed() > 600000) return false;
        }
        return true;
    }
    bool Idle() const {
        return Button("BTN_Read")->isEnabled() && Button("BTN_Write")->isEnabled() &&
               Button("BTN_TestProg")->isEnabled() && !Button("BTN_Cancel")->isEnabled();
    }
    QByteArray Chip() const {
        const auto m = rig.chip.Memory();
        return QByteArray(reinterpret_cast<const char*>(m.data()), static_cast<qsizetype>(m.size()));
    }
};

}  // namespace

class TestRoundTrip : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString PathOf(const QString& Name) const { return dir_.filePath(Name); }

  private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void projectSurvivesTheChip() {
        // ---- the sound files
        const QByteArray sweep = Sweep16(20 * 22050);      // 20 s, stored as PCM 22050 Hz
        const QByteArray noise = Noise8(20 * 11025 + 77);  // ~20 s, PCM 11025 Hz
        const QByteArray tone = Tone16(40 * 11025);        // 40 s, ADPCM 11025 Hz
        QVERIFY(WriteFile(PathOf("sweep.raw"), sweep));
        QVERIFY(WriteFile(PathOf("noise.raw"), noise));
        QVERIFY(WriteFile(PathOf("tone.raw"), tone));
        struct TPiece {
            QString file;
            const char* button;
            bool wide;
            QString description;
            QString format;
            qint64 stored;
        };
        const TPiece pieces[] = {
            {PathOf("sweep.raw"), "RB_PCM_22050", true, QStringLiteral("Свип 100-4000 Гц"),
             QStringLiteral("PCM 22050 Hz"), sweep.size() / 2},
            {PathOf("noise.raw"), "RB_PCM_11025", false, QStringLiteral("Белый шум"), QStringLiteral("PCM 11025 Hz"),
             noise.size()},
            {PathOf("tone.raw"), "RB_ADPCM", true, QStringLiteral("Тон 440 Гц, ADPCM"),
             QStringLiteral("ADPCM 11025 Hz"), tone.size() / 4},
        };
        qint64 used = 0;
        for (const TPiece& p : pieces) used += (p.stored + kPageSize - 1) / kPageSize * kPageSize;
        const QString usedShare = QStringLiteral("Занято памяти: %1%").arg(used * 100 / kDataSize);

        // ---- the editor: add, type the free text, save, export
        TEditor ed;
        for (const TPiece& p : pieces) QVERIFY(ed.Add(p.file, p.button, p.wide, p.description));
        QVERIFY2(ed.p.boxes->shown.empty(), qPrintable(ed.p.boxes->Texts().join(u'|')));
        ed.w->Copyright->setFocus();
        QTest::keyClicks(ed.w->Copyright, QStringLiteral("Rev 3, "));
        for (QChar c : QStringLiteral("объявления"))
            QTest::sendKeyEvent(QTest::Click, ed.w->Copyright, Qt::Key_unknown, QString(c), Qt::NoModifier);
        const QString freeText = QStringLiteral("Rev 3, объявления");
        QCOMPARE(ed.w->Copyright->text(), freeText);
        QVERIFY(ed.w->ProjectModified);

        const TListView list = ed.List();
        QCOMPARE(list.rows, 4);
        for (int r = 1; r <= 3; ++r) {
            QCOMPARE(ed.w->Mess->Cell(0, r), QString::number(r - 1));
            QCOMPARE(ed.w->Mess->Cell(1, r).trimmed(), pieces[r - 1].description);
            QCOMPARE(ed.w->Mess->Cell(2, r), pieces[r - 1].format);
        }
        QCOMPARE(ed.UsedShare(), usedShare);

        const QString project = PathOf("project.bin");
        ed.p.dialogs->Accept(project);
        ed.w->TB_Save->click();
        QVERIFY(!ed.w->ProjectModified);
        QCOMPARE(ed.w->ProjectFileName, project);
        const QByteArray saved = ReadFile(project);
        QCOMPARE(saved.size(), kImageSize);
        QVERIFY(saved == ed.Image());
        QCOMPARE(saved.mid(500, 28), Windows1251(freeText, 28));
        for (int s = 0; s < 3; ++s) QCOMPARE(saved.mid(528 + 21 * s, 21), Windows1251(pieces[s].description, 21));
        QCOMPARE(saved.mid(2628, 5), QByteArray("*FDA*"));

        QByteArray before[3];
        for (int r = 1; r <= 3; ++r) {
            const QString file = PathOf(QStringLiteral("before%1.raw").arg(r));
            ed.Export(r, file);
            before[r - 1] = ReadFile(file);
        }
        QVERIFY(ed.p.boxes->shown.empty());
        // The stored sound, as the import made it.
        QVERIFY(before[0] == HighBytes(sweep));
        QVERIFY(before[1] == noise);
        const QByteArray toneNarrow = HighBytes(tone);
        QCOMPARE(before[2].size(), toneNarrow.size());
        qint64 error = 0;
        for (qsizetype i = 0; i < toneNarrow.size(); ++i)
            error += std::abs(int(quint8(before[2][i])) - int(quint8(toneNarrow[i])));
        QVERIFY2(error < 2 * toneNarrow.size(), qPrintable(QStringLiteral("ADPCM error %1").arg(error)));

        // ---- the programmer: write the project into the chip, read the chip into another file
        const QString readBack = PathOf("chip.bin");
        {
            TProgrammer pr;
            QVERIFY(pr.boxes.shown.empty());
            pr.Choose("FileIn", project);
            pr.Button("BTN_Write")->click();
            QVERIFY(pr.w->JobRunning());
            QVERIFY(pr.RunWhile());
            QCOMPARE(pr.boxes.shown.size(), size_t{1});
            QCOMPARE(pr.boxes.shown[0].text, QStringLiteral("Микросхема AT45DB161B успешно запрограммирована!"));
            QVERIFY(pr.Idle());
            QVERIFY(pr.Chip() == saved);
            QVERIFY(pr.rig.chip.Faults().empty());

            pr.Choose("FileOut", readBack);
            pr.Button("BTN_Read")->click();
            QVERIFY(pr.w->JobRunning());
            QVERIFY(pr.RunWhile());
            QCOMPARE(pr.boxes.shown.size(), size_t{1});  // a complete read shows nothing
            QVERIFY(pr.Idle());
            QVERIFY(pr.rig.chip.Faults().empty());
        }
        QVERIFY(ReadFile(readBack) == saved);

        // ---- a fresh editor opens the file read from the chip
        TEditor again;
        again.Open(readBack);
        QVERIFY2(again.p.boxes->shown.empty(), qPrintable(again.p.boxes->Texts().join(u'|')));
        QCOMPARE(again.w->ProjectFileName, readBack);
        QVERIFY(!again.w->ProjectModified);
        QVERIFY(again.List() == list);
        QCOMPARE(again.w->Copyright->text(), freeText);
        QCOMPARE(again.UsedShare(), usedShare);
        for (int r = 1; r <= 3; ++r) {
            const QString file = PathOf(QStringLiteral("after%1.raw").arg(r));
            again.Export(r, file);
            QVERIFY2(ReadFile(file) == before[r - 1], qPrintable(file));
        }
        QVERIFY(again.p.boxes->shown.empty());
    }

    void stoppedReadIsNoProject() {
        // A project of one fragment, saved, and the same image in the chip (programmed earlier).
        const QByteArray tone = Tone16(3 * 11025);
        QVERIFY(WriteFile(PathOf("short.raw"), tone));
        TEditor ed;
        QVERIFY(ed.Add(PathOf("short.raw"), "RB_ADPCM", true, QStringLiteral("Гудок")));
        const QString project = PathOf("kept.bin");
        ed.p.dialogs->Accept(project);
        ed.w->TB_SaveAs->click();
        QCOMPARE(ed.w->ProjectFileName, project);
        const QByteArray saved = ReadFile(project);
        QCOMPARE(saved.size(), kImageSize);

        // The read job, stopped once the gauge has passed half the chip.
        const QString cut = PathOf("cut.bin");
        QByteArray got;
        {
            TProgrammer pr;
            std::copy(saved.begin(), saved.end(), pr.rig.chip.Memory().begin());
            pr.Choose("FileOut", cut);
            pr.Button("BTN_Read")->click();
            QVERIFY(pr.w->JobRunning());
            QVERIFY(pr.RunWhile([&] { return pr.PB()->Progress() < kPageCount / 2; }));
            QVERIFY2(pr.w->JobRunning(), "the job ended before half the chip was read");
            const int shown = pr.PB()->Progress();
            pr.Button("BTN_Cancel")->click();  // returns once the worker has acknowledged
            QVERIFY(!pr.w->JobRunning());
            QVERIFY(pr.Idle());
            QVERIFY(pr.boxes.shown.empty());
            got = ReadFile(cut);
            QCOMPARE(got.size() % kPageSize, 0);
            QVERIFY(got.size() >= qsizetype{shown + 1} * kPageSize);
            QVERIFY(got.size() < kImageSize);
            QVERIFY(got == saved.left(got.size()));
        }

        // Unsaved typing, then Open of the cut-short file: refused, the project stays as it was.
        ed.w->Copyright->setFocus();
        QTest::keyClicks(ed.w->Copyright, QStringLiteral("draft"));
        QVERIFY(ed.w->ProjectModified);
        const QByteArray image = ed.Image();
        const TListView list = ed.List();
        const QString used = ed.UsedShare();
        ed.Open(cut, vorlak::TMsgAnswer::No);
        QCOMPARE(ed.p.boxes->shown.size(), std::size_t{2});
        QCOMPARE(ed.p.boxes->shown[0].text, QStringLiteral("Сохранить проект?"));
        QCOMPARE(ed.p.boxes->shown[1].text, QStringLiteral("Read beyond end of file."));
        QCOMPARE(ed.p.boxes->shown[1].caption, QStringLiteral("Vorlak"));
        QVERIFY(ed.p.boxes->shown[1].icon == vorlak::TMsgIcon::Error);
        QVERIFY(ed.Image() == image);
        QCOMPARE(ed.w->ProjectFileName, project);
        QVERIFY(ed.w->ProjectModified);
        QVERIFY(ed.List() == list);
        QCOMPARE(ed.UsedShare(), used);
        QCOMPARE(ed.w->Copyright->text(), QStringLiteral("draft"));
        QVERIFY(ReadFile(cut) == got);  // Open leaves the file alone
    }
};

QTEST_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
