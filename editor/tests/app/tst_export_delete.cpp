// Exporting a fragment to a raw sound file and deleting a fragment from the main window, run
// against scripted message boxes and file dialogs.

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <csignal>
#include <memory>

#include "editor/app/MainForm.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Fragments.h"
#include "editor/tests/FileSizeLimit.h"
#include "editor/tests/TestImage.h"
#include "editor/tests/app/TestPlatform.h"

using vorlak::testing::FileSizeLimit;

using namespace vorlak;
using vorlak::testing::PutFragment;

namespace {

using Bytes = QByteArray;

Bytes ToBytes(std::span<const std::uint8_t> B) {
    return Bytes(reinterpret_cast<const char*>(B.data()), static_cast<qsizetype>(B.size()));
}

Bytes ReadFile(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

enum class Ending { Cancelled, CannotCreate, WriteFails, Written };

}  // namespace

Q_DECLARE_METATYPE(Ending)

class TstExportDelete : public QObject {
    Q_OBJECT

  private:
    TTestPlatform P;
    std::unique_ptr<TMain> W;
    std::unique_ptr<QTemporaryDir> Dir;

    void Load(const std::function<void(TFlashImage&)>& Fill) {
        MakeEmptyImage(*W->FlashImage);
        Fill(*W->FlashImage);
        W->UpdateMessList();
    }
    Bytes Image() const { return ToBytes(*W->FlashImage); }
    // The list's description cells of rows 1.., up to the first empty one.
    QStringList Listed() const {
        QStringList d;
        for (int r = 1; r < W->MessRowCount() && !W->MessCell(1, r).isEmpty(); ++r) d << W->MessCell(1, r).trimmed();
        return d;
    }

  private slots:
    void init() {
        Dir = std::make_unique<QTemporaryDir>();
        P = TTestPlatform();
        W = std::make_unique<TMain>(P.Platform());
        W->show();
        QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    }
    void cleanup() {
        W.reset();
        Dir.reset();
    }

    // ---- export

    void exportWithoutFragmentShowsNoDialog() {
        const Bytes before = Image();
        W->TB_Export->click();
        QVERIFY(P.Dialogs->Shown.empty());
        QVERIFY(P.Boxes->Shown.empty());
        QCOMPARE(Image(), before);
    }

    void exportProposesDescriptionAndFormat_data() {
        QTest::addColumn<QByteArray>("description");  // as stored, Windows-1251
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("ADPCM") << Bytes("hello") << int(mfADPCM11025) << "hello (ADPCM 11025 Hz)";
        QTest::newRow("PCM 11025") << Bytes("hello") << int(mfPCM11025) << "hello (PCM 11025 Hz)";
        QTest::newRow("PCM 22050") << Bytes("hello") << int(mfPCM22050) << "hello (PCM 22050 Hz)";
        QTest::newRow("code 3: no suffix") << Bytes("hello") << 3 << "hello";
        QTest::newRow("all spaces") << Bytes(21, ' ') << int(mfPCM11025) << " (PCM 11025 Hz)";
        QTest::newRow("leading spaces kept") << Bytes("  two") << int(mfPCM11025) << "  two (PCM 11025 Hz)";
        QTest::newRow("zero byte ends it") << Bytes("ab\0cd", 5) << int(mfADPCM11025) << "ab";
        QTest::newRow("Cyrillic") << Bytes("\xCF\xF0\xE8\xE2\xE5\xF2") << int(mfPCM11025)
                                  << QString::fromUtf8("Привет (PCM 11025 Hz)");
    }
    void exportProposesDescriptionAndFormat() {
        QFETCH(QByteArray, description);
        QFETCH(int, format);
        QFETCH(QString, proposal);
        Load([&](TFlashImage& I) {
            PutFragment(I, 0, mfPCM11025, 600, "first");
            PutFragment(I, 1, static_cast<std::uint8_t>(format), 700, "");
            auto field = DescriptionField(I, 1);
            std::fill(field.begin(), field.end(), ' ');
            std::copy(description.begin(), description.end(), field.begin());
        });
        W->SetMessRow(2);
        P.Dialogs->Cancel();
        W->TB_Export->click();
        QCOMPARE(P.Dialogs->Shown.size(), std::size_t(1));
        const TFileDialog& shown = P.Dialogs->Shown[0];
        QCOMPARE(shown.FileName, proposal);
        QCOMPARE(shown.Filter, QString::fromUtf8("Файлы RAW (*.raw);;Все файлы (*)"));
        QCOMPARE(shown.DefaultSuffix, QStringLiteral("raw"));
        QVERIFY(shown.OverwritePrompt);
    }

    void exportWritesTheFragmentsOwnBytes_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("fileSize");
        QTest::newRow("ADPCM: decoded") << int(mfADPCM11025) << 1000 << "a"
                                        << "a.raw" << 2000;
        QTest::newRow("PCM 11025: stored") << int(mfPCM11025) << 1000 << "b.raw"
                                           << "b.raw" << 1000;
        QTest::newRow("PCM 22050, own extension") << int(mfPCM22050) << 529 << "c.pcm"
                                                  << "c.pcm" << 529;
        QTest::newRow("code 3: stored") << 3 << 528 << "d"
                                        << "d.raw" << 528;
    }
    void exportWritesTheFragmentsOwnBytes() {
        QFETCH(int, format);
        QFETCH(int, length);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(int, fileSize);
        Load([&](TFlashImage& I) {
            PutFragment(I, 0, static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(length), "x");
        });
        // The samples playback hands to the player, behind the 44 header bytes.
        W->BB_Play->click();
        QCOMPARE(P.Player->Played.size(), std::size_t(1));
        const Bytes samples = ToBytes(std::span(P.Player->Played[0]).subspan(44));
        W->BB_Play->click();
        const Bytes before = Image();

        for (int pass = 0; pass < 2; ++pass) {
            P.Dialogs->Accept(Dir->filePath(typed));
            W->TB_Export->click();
        }
        QVERIFY(P.Boxes->Shown.empty());
        const Bytes file = ReadFile(Dir->filePath(written));
        QCOMPARE(file.size(), qsizetype(fileSize));
        QCOMPARE(file, samples);
        QCOMPARE(Image(), before);
        QVERIFY(!W->ProjectModified);
    }

    void exportNameEndsInRawUnlessItHasAnExtension_data() {
        QTest::addColumn<QByteArray>("description");  // as stored, Windows-1251
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("typed");  // empty: the proposal is taken as it stands
        QTest::addColumn<QString>("written");
        QTest::newRow("dot in the description") << Bytes("ver1.5") << int(mfPCM11025) << ""
                                                << "ver1.5 (PCM 11025 Hz).raw";
        QTest::newRow("dot and spaces") << Bytes(" a. b c.") << int(mfADPCM11025) << ""
                                        << " a. b c. (ADPCM 11025 Hz).raw";
        QTest::newRow("code 3: the proposal ends in an extension") << Bytes("ver1.5") << 3 << ""
                                                                   << "ver1.5";
        QTest::newRow("code 3: dot then a space") << Bytes("v 1. 2") << 3 << ""
                                                  << "v 1. 2.raw";
        QTest::newRow("code 3: five characters behind the dot") << Bytes("take.final") << 3 << ""
                                                                << "take.final.raw";
        QTest::newRow("code 3: a dot at the end") << Bytes("end.") << 3 << ""
                                                  << "end..raw";
        QTest::newRow("code 3: Cyrillic extension")
            << Bytes("\xE7\xE2\xF3\xEA.\xEC\xEF\x33") << 3 << "" << QString::fromUtf8("звук.мп3");
        QTest::newRow("typed with an extension") << Bytes("x") << int(mfPCM11025) << "x.wav"
                                                 << "x.wav";
        QTest::newRow("typed with four digits") << Bytes("x") << int(mfPCM11025) << "take.2024"
                                                << "take.2024";
        QTest::newRow("typed with a dot in a folder name") << Bytes("x") << int(mfPCM11025) << "sub.dir/take"
                                                           << "sub.dir/take.raw";
    }
    void exportNameEndsInRawUnlessItHasAnExtension() {
        QFETCH(QByteArray, description);
        QFETCH(int, format);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        Load([&](TFlashImage& I) {
            PutFragment(I, 0, static_cast<std::uint8_t>(format), 900, "");
            auto field = DescriptionField(I, 0);
            std::fill(field.begin(), field.end(), ' ');
            std::copy(description.begin(), description.end(), field.begin());
        });
        QVERIFY(QDir(Dir->path()).mkpath(QStringLiteral("sub.dir")));
        // Once with no file of that name, once with one that the export replaces: the save dialog
        // asks about the file that is then written.
        for (bool existing : {false, true}) {
            const QString target = Dir->filePath(written);
            if (existing) {
                QFile f(target);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("old");
            }
            P.Dialogs->OverwriteAsked.clear();
            const QString proposal = QString::fromUtf8(ProposedExportName(*W->FlashImage, 1));
            P.Dialogs->Accept(Dir->filePath(typed.isEmpty() ? proposal : typed));
            W->TB_Export->click();
            QCOMPARE(P.Dialogs->Shown.back().FileName, proposal);
            QVERIFY(P.Boxes->Shown.empty());
            QCOMPARE(P.Dialogs->OverwriteAsked, existing ? std::vector<QString>{target} : std::vector<QString>{});
            QCOMPARE(ReadFile(target).size(), qsizetype(format == mfADPCM11025 ? 1800 : 900));
        }
        const QStringList inDir = QDir(Dir->path()).entryList(QDir::Files);
        QVERIFY2(inDir.size() <= 1, qPrintable(inDir.join(u'|')));
    }

    void exportGivesTheProjectFilterBackOnEveryPath_data() {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("cancelled") << Ending::Cancelled;
        QTest::newRow("cannot create") << Ending::CannotCreate;
        QTest::newRow("write fails") << Ending::WriteFails;
        QTest::newRow("written") << Ending::Written;
    }
    void exportGivesTheProjectFilterBackOnEveryPath() {
        QFETCH(Ending, ending);
        Load([](TFlashImage& I) { PutFragment(I, 0, mfADPCM11025, 3000, "x"); });
        const QString target = Dir->filePath(QStringLiteral("out.raw"));
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old contents");
        }
        switch (ending) {
            case Ending::Cancelled:
                P.Dialogs->Cancel();
                break;
            case Ending::CannotCreate:
                P.Dialogs->Accept(Dir->filePath(QStringLiteral("no such folder/out.raw")));
                break;
            case Ending::WriteFails:
            case Ending::Written:
                P.Dialogs->Accept(target);
                break;
        }
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (ending == Ending::WriteFails) limit = std::make_unique<FileSizeLimit>(1000);
            W->TB_Export->click();
        }
        QCOMPARE(W->SFD.Filter, PROJECT_FILTER);
        QCOMPARE(W->SFD.DefaultSuffix, QStringLiteral("bin"));
        QVERIFY(!W->SFD.CompleteName);  // Save As takes the name as the dialog gives it
        switch (ending) {
            case Ending::Cancelled:
                QVERIFY(P.Boxes->Shown.empty());
                QCOMPARE(ReadFile(target), Bytes("old contents"));
                break;
            case Ending::CannotCreate:
                QCOMPARE(P.Boxes->Texts(), QStringList{QString::fromUtf8("Невозможно создать файл!")});
                QCOMPARE(P.Boxes->Shown[0].Icon, TMsgIcon::Error);
                QCOMPARE(P.Boxes->Shown[0].Caption, QStringLiteral("Vorlak"));
                QCOMPARE(P.Boxes->Shown[0].Buttons, TMsgButtons::Ok);
                break;
            case Ending::WriteFails:
                // The error report, and the file it was to replace as it was.
                QCOMPARE(P.Boxes->Shown.size(), std::size_t(1));
                QCOMPARE(P.Boxes->Shown[0].Icon, TMsgIcon::Error);
                QVERIFY(P.Boxes->Shown[0].Text.endsWith(u'.'));
                QCOMPARE(ReadFile(target), Bytes("old contents"));
                QCOMPARE(QDir(Dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("out.raw")});
                break;
            case Ending::Written:
                QVERIFY(P.Boxes->Shown.empty());
                QCOMPARE(ReadFile(target).size(), qsizetype(6000));
                break;
        }
        // Save As afterwards offers project files again.
        P.Dialogs->Cancel();
        W->TB_SaveAs->click();
        QCOMPARE(P.Dialogs->Shown.back().Filter, PROJECT_FILTER);
        QCOMPARE(P.Dialogs->Shown.back().DefaultSuffix, QStringLiteral("bin"));
        QVERIFY(!W->ProjectModified);
    }

    // ---- deletion

    void deleteAnsweredNoChangesNothing() {
        Load([](TFlashImage& I) {
            PutFragment(I, 0, mfPCM11025, 1000, "one");
            PutFragment(I, 1, mfADPCM11025, 2000, "two");
        });
        W->SetMessRow(1);
        const Bytes before = Image();
        P.Boxes->Answers = {TMsgAnswer::No};
        W->BTN_Del->click();
        QCOMPARE(P.Boxes->Shown.size(), std::size_t(1));
        const auto& box = P.Boxes->Shown[0];
        QCOMPARE(box.Text, QString::fromUtf8("Удалить фрагмент?"));
        QCOMPARE(box.Caption, QStringLiteral("Vorlak"));
        QCOMPARE(box.Buttons, TMsgButtons::YesNo);
        QCOMPARE(box.Icon, TMsgIcon::Question);
        QCOMPARE(Image(), before);
        QVERIFY(!W->ProjectModified);
        QCOMPARE(Listed(), (QStringList{"one", "two"}));
        QCOMPARE(W->MessRow(), 1);
    }

    void deleteClosesUpTheList_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("rowAfter");
        QTest::newRow("middle row: same row shows the next") << 3 << 2 << QStringList{"f1", "f3"} << 2;
        QTest::newRow("first row") << 3 << 1 << QStringList{"f2", "f3"} << 1;
        QTest::newRow("last row: selection to the new last") << 3 << 3 << QStringList{"f1", "f2"} << 2;
        QTest::newRow("the only fragment") << 1 << 1 << QStringList{} << 1;
    }
    void deleteClosesUpTheList() {
        QFETCH(int, count);
        QFETCH(int, row);
        QFETCH(QStringList, listed);
        QFETCH(int, rowAfter);
        Load([&](TFlashImage& I) {
            for (int k = 0; k < count; ++k)
                PutFragment(I, k, k % 2 ? mfPCM11025 : mfADPCM11025, 700 + 300 * k,
                            ("f" + std::to_string(k + 1)).c_str());
        });
        W->SetMessRow(row);
        auto expected = std::make_unique<TFlashImage>(*W->FlashImage);
        DeleteMsg(*expected, static_cast<std::uint8_t>(row));

        W->BTN_Del->click();
        QVERIFY(ToBytes(*W->FlashImage) == ToBytes(*expected));
        QVERIFY(W->ProjectModified);
        QCOMPARE(Listed(), listed);
        QCOMPARE(W->MessRow(), rowAfter);
        QCOMPARE(W->MessRowCount(), std::max<int>(int(listed.size()), 1) + 1);
        QCOMPARE(W->StatusPanel[0]->text(), QStringLiteral("Занято памяти: %1%").arg(UsedPercent(*expected)));
        QCOMPARE(W->BTN_Del->isEnabled(), !listed.isEmpty());
        QCOMPARE(W->BTN_Change->isEnabled(), !listed.isEmpty());
    }

    void deleteLeavesAPlaybackRunning() {
        Load([](TFlashImage& I) {
            PutFragment(I, 0, mfPCM11025, 5000, "one");
            PutFragment(I, 1, mfPCM11025, 5000, "two");
        });
        W->SetMessRow(1);
        W->BB_Play->click();
        P.Boxes->Answers = {TMsgAnswer::Yes};
        W->BTN_Del->click();
        QCOMPARE(Listed(), QStringList{"two"});
        QVERIFY(!W->Stopped);
        QVERIFY(P.Player->Playing);
        QCOMPARE(P.Player->Stops, 0);
    }
};

QTEST_MAIN(TstExportDelete)
#include "tst_export_delete.moc"
