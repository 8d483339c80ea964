// Exporting a fragment to a raw sound file and deleting a fragment from the main window, run
// against scripted message boxes and file dialogs.

#include <sys/resource.h>
#include <unistd.h>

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
#include "editor/tests/TestImage.h"
#include "editor/tests/app/TestPlatform.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/QtFiles.h"
#include "tests/support/SmallDisk.h"

using test_support::FileSizeLimit;
using test_support::ReadFile;
using test_support::SmallDisk;

using namespace vorlak;
using vorlak::testing::PutFragment;

namespace {

using Bytes = QByteArray;

// Drives a TMain window built on the scripted TTestPlatform held in p_, and checks exporting and
// deleting fragments. Each test fills the flash image through Load, queues file-dialog and
// message-box answers on p_, and clicks the window's buttons. It then compares the image bytes,
// the files written into the temporary folder, the dialogs and boxes recorded as shown, and the
// project-modified flag. init and cleanup rebuild the folder, platform and window around every
// test function and data row, so nothing carries over between rows. ToBytes builds a QByteArray
// copy of an image or sample buffer so whole contents compare with QCOMPARE.
Bytes ToBytes(std::span<const std::uint8_t> B) {
    return Bytes(reinterpret_cast<const char*>(B.data()), static_cast<qsizetype>(B.size()));
}

// Outcomes of one export. Cancelled means the dialog is cancelled, CannotCreate means the path is
// in a folder that does not exist, WriteFails means the write is cut short by a file size limit,
// and Written means the export succeeds.
enum class Ending { Cancelled, CannotCreate, WriteFails, Written };

// How the project got its file, and what the export is written to.
enum class Filed { Opened, Saved };
// Where the export is aimed relative to the project file. The data rows expect the project file to
// change for its own name, a hard link and a symbolic link, but not for a byte copy or an
// unrelated path.
enum class Target { ProjectName, HardLink, SymbolicLink, Copy, OtherFile };

}  // namespace

// Registering the enums as metatypes lets them serve as QTest data columns and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(Filed)
Q_DECLARE_METATYPE(Target)

class TstExportDelete : public QObject {
    Q_OBJECT

  private:
    // Holds the queued dialog and box answers, and the record of what was shown and what the
    // player received; init replaces it before each test.
    TTestPlatform p_;
    // Recreated for each test on top of p_, and reset in cleanup before dir_, so the window is
    // gone before its folder is removed.
    std::unique_ptr<TMain> w_;
    // Temporary folder for exported and project files, removed together with its contents when
    // reset.
    std::unique_ptr<QTemporaryDir> dir_;

    // Clears the image, lets the caller place fragments, then refreshes the list so the grid rows
    // match the image; without UpdateMessList the grid would keep showing the old rows.
    void Load(const std::function<void(TFlashImage&)>& Fill) {
        MakeEmptyImage(*w_->FlashImage);
        Fill(*w_->FlashImage);
        w_->UpdateMessList();
    }
    // A full copy of the image, so a before/after comparison catches a change to any byte.
    Bytes Image() const { return ToBytes(*w_->FlashImage); }
    // The list's description cells of rows 1.., up to the first empty one.
    QStringList Listed() const {
        QStringList d;
        // Row 0 is the header and column 1 holds the description. With no fragments the grid still
        // keeps one blank row, so Listed returns an empty list.
        for (int r = 1; r < w_->Mess->GridRowCount() && !w_->Mess->Cell(1, r).isEmpty(); ++r)
            d << w_->Mess->Cell(1, r).trimmed();
        return d;
    }

  private slots:
    // Runs before every test function and data row, so each row starts with an empty folder and a
    // new window.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        // The platform is replaced before the window is built, because TMain is constructed from
        // p_.Platform().
        p_ = TTestPlatform();
        w_ = std::make_unique<TMain>(p_.Platform());
        w_->show();
        // Waiting for exposure makes the later button clicks act on a shown window.
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    }
    void cleanup() {
        w_.reset();
        dir_.reset();
    }

    // ---- export

    void exportWithoutFragmentShowsNoDialog() {
        // With an empty image there is no fragment to export. The click must then show neither a
        // dialog nor a box and leave every byte unchanged.
        const Bytes before = Image();
        w_->TB_Export->click();
        QVERIFY(p_.dialogs->shown.empty());
        QVERIFY(p_.boxes->shown.empty());
        QCOMPARE(Image(), before);
    }

    // Columns are the stored description bytes, the format code, and the name the save dialog is
    // expected to propose. Known formats add a suffix naming the format, and code 3 adds none.
    // Trailing spaces are dropped and leading spaces are kept. In the "zero byte ends it" row the
    // proposal stops at the zero byte with no suffix. In the Cyrillic row the stored bytes must
    // come out as the expected QString.
    void exportProposesDescriptionAndFormat_data() {
        QTest::addColumn<QByteArray>("description");  // as stored, Windows-1251
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("ADPCM") << Bytes("hello") << int(mfADPCM11025) << "hello (ADPCM 11025 Hz)";
        QTest::newRow("PCM 11025") << Bytes("hello") << int(mfPCM11025) << "hello (PCM 11025 Hz)";
        QTest::newRow("PCM 22050") << Bytes("hello") << int(mfPCM22050) << "hello (PCM 22050 Hz)";
        QTest::newRow("code 3: no suffix") << Bytes("hello") << 3 << "hello";
        // A description of all spaces trims to nothing, leaving the suffix with its leading space
        // as the whole proposal.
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
        // Fragment 0 comes first so the one under test is the second in the list. Its field is
        // blanked with spaces before copying, so the bytes after the description are spaces.
        Load([&](TFlashImage& I) {
            PutFragment(I, 0, mfPCM11025, 600, "first");
            PutFragment(I, 1, static_cast<std::uint8_t>(format), 700, "");
            auto field = DescriptionField(I, 1);
            std::fill(field.begin(), field.end(), ' ');
            std::copy(description.begin(), description.end(), field.begin());
        });
        // Grid row 2 is fragment index 1, since row 0 is the header.
        w_->Mess->SetGridRow(2);
        // The dialog is cancelled, so only the arguments it was shown are checked and nothing is
        // written.
        p_.dialogs->Cancel();
        w_->TB_Export->click();
        QCOMPARE(p_.dialogs->shown.size(), std::size_t(1));
        const TFileDialog& shown = p_.dialogs->shown[0];
        QCOMPARE(shown.fileName, proposal);
        QCOMPARE(shown.filter, QString::fromUtf8("Файлы RAW (*.raw);;Все файлы (*)"));
        QCOMPARE(shown.defaultSuffix, QStringLiteral("raw"));
        QVERIFY(shown.overwritePrompt);
    }

    // ADPCM is expected to be written decoded at twice its stored length (1000 becomes 2000),
    // while the other codes are written byte for byte. A typed name without an extension gets
    // ".raw", and "c.pcm" keeps its own extension.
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
        w_->BB_Play->click();
        QCOMPARE(p_.player->played.size(), std::size_t(1));
        // Dropping the 44 header bytes leaves just the samples, which the exported file must
        // equal.
        const Bytes samples = ToBytes(std::span(p_.player->played[0]).subspan(44));
        w_->BB_Play->click();
        const Bytes before = Image();

        // The second pass writes over the file left by the first. The file must still equal the
        // samples, so the export replaces the file rather than adding to it.
        for (int pass = 0; pass < 2; ++pass) {
            p_.dialogs->Accept(dir_->filePath(typed));
            w_->TB_Export->click();
        }
        QVERIFY(p_.boxes->shown.empty());
        const Bytes file = ReadFile(dir_->filePath(written));
        QCOMPARE(file.size(), qsizetype(fileSize));
        QCOMPARE(file, samples);
        // Exporting only reads the project: the image bytes and the modified flag stay as they
        // were.
        QCOMPARE(Image(), before);
        QVERIFY(!w_->ProjectModified);
    }

    // Rows fix when ".raw" is added. Code 3 adds no suffix, so the description's own dot decides.
    // "ver1.5" and "take.2024" are kept as they are, while a space after the dot, five characters
    // after it, or nothing after it gets ".raw" ("end." becomes "end..raw"). A dot in a folder
    // name does not count.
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
        // The folder lets the "sub.dir/take" row write into it.
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("sub.dir")));
        // Once with no file of that name, once with one that the export replaces: the save dialog
        // asks about the file that is then written.
        for (bool existing : {false, true}) {
            const QString target = dir_->filePath(written);
            if (existing) {
                QFile f(target);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("old");
            }
            // Cleared so each pass checks only its own overwrite question.
            p_.dialogs->overwriteAsked.clear();
            // Computed directly from the image for list row 1, which is fragment 0 here; the
            // dialog must be offered exactly this name.
            const QString proposal = QString::fromUtf8(ProposedExportName(*w_->FlashImage, 1));
            p_.dialogs->Accept(dir_->filePath(typed.isEmpty() ? proposal : typed));
            w_->TB_Export->click();
            QCOMPARE(p_.dialogs->shown.back().fileName, proposal);
            QVERIFY(p_.boxes->shown.empty());
            // The question comes only on the pass with an existing file, and it names the final
            // path with ".raw" added, not the name as typed.
            QCOMPARE(p_.dialogs->overwriteAsked, existing ? std::vector<QString>{target} : std::vector<QString>{});
            // 900 stored bytes are written as 1800 for ADPCM and as 900 for the other formats.
            QCOMPARE(ReadFile(target).size(), qsizetype(format == mfADPCM11025 ? 1800 : 900));
        }
        // At most one file is left in the top folder: the second pass replaced the first, and no
        // second name or leftover is left behind. The sub.dir row writes inside the subfolder, so
        // its count is zero.
        const QStringList inDir = QDir(dir_->path()).entryList(QDir::Files);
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
        // 3000 ADPCM bytes decode to the 6000 bytes the Written case expects.
        Load([](TFlashImage& I) { PutFragment(I, 0, mfADPCM11025, 3000, "x"); });
        const QString target = dir_->filePath(QStringLiteral("out.raw"));
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old contents");
        }
        switch (ending) {
            case Ending::Cancelled:
                p_.dialogs->Cancel();
                break;
            case Ending::CannotCreate:
                p_.dialogs->Accept(dir_->filePath(QStringLiteral("no such folder/out.raw")));
                break;
            case Ending::WriteFails:
            case Ending::Written:
                p_.dialogs->Accept(target);
                break;
        }
        {
            // The 1000-byte limit, far below the 6000 bytes to write, applies only inside this
            // block, so it is lifted before the checks read files.
            std::unique_ptr<FileSizeLimit> limit;
            if (ending == Ending::WriteFails) limit = std::make_unique<FileSizeLimit>(1000);
            w_->TB_Export->click();
        }
        // The export reuses the window's SFD dialog. On every outcome its filter, default suffix
        // and completeName must return to the project settings.
        QCOMPARE(w_->SFD.filter, PROJECT_FILTER);
        QCOMPARE(w_->SFD.defaultSuffix, QStringLiteral("bin"));
        QVERIFY(!w_->SFD.completeName);  // Save As takes the name as the dialog gives it
        switch (ending) {
            case Ending::Cancelled:
                QVERIFY(p_.boxes->shown.empty());
                QCOMPARE(ReadFile(target), Bytes("old contents"));
                break;
            case Ending::CannotCreate:
                QCOMPARE(p_.boxes->Texts(), QStringList{QString::fromUtf8("Невозможно создать файл!")});
                QCOMPARE(p_.boxes->shown[0].icon, TMsgIcon::Error);
                QCOMPARE(p_.boxes->shown[0].caption, QStringLiteral("Vorlak"));
                QCOMPARE(p_.boxes->shown[0].buttons, TMsgButtons::Ok);
                break;
            case Ending::WriteFails:
                // The error report, and the file it was to replace as it was.
                QCOMPARE(p_.boxes->shown.size(), std::size_t(1));
                QCOMPARE(p_.boxes->shown[0].icon, TMsgIcon::Error);
                // Only the form of the message is fixed here, not its wording.
                QVERIFY(p_.boxes->shown[0].text.endsWith(u'.'));
                QCOMPARE(ReadFile(target), Bytes("old contents"));
                // No temporary or partial file is left next to out.raw.
                QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{QStringLiteral("out.raw")});
                break;
            case Ending::Written:
                QVERIFY(p_.boxes->shown.empty());
                QCOMPARE(ReadFile(target).size(), qsizetype(6000));
                break;
        }
        // Save As afterwards offers project files again.
        p_.dialogs->Cancel();
        w_->TB_SaveAs->click();
        QCOMPARE(p_.dialogs->shown.back().filter, PROJECT_FILTER);
        QCOMPARE(p_.dialogs->shown.back().defaultSuffix, QStringLiteral("bin"));
        QVERIFY(!w_->ProjectModified);
    }

    // A hard-linked file is written in place; a disk without room for the samples keeps its content.
    void exportToFullDiskKeepsTheLinkedFile() {
        // A 1 MiB tmpfs; without root it cannot be mounted and the test is skipped.
        SmallDisk disk(1024 * 1024);
        if (!disk.Mounted()) QSKIP("needs root to mount a small tmpfs");
        Load([](TFlashImage& I) { PutFragment(I, 0, mfPCM11025, 20000, "x"); });
        const QString target = QString::fromStdString(disk.PathOf("a.raw"));
        const QString other = QString::fromStdString(disk.PathOf("b.raw"));
        const Bytes old(99, 'o');
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        // a.raw and b.raw become two names for one file, so writing in place through either name
        // would show in both.
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()), 0);
        // Takes the remaining space, which appears as the "filler" file in the listing below.
        disk.Fill();
        p_.dialogs->Accept(target);
        w_->TB_Export->click();
        QCOMPARE(p_.boxes->Texts(), QStringList{QStringLiteral("Disk full.")});
        QCOMPARE(p_.boxes->shown[0].icon, TMsgIcon::Error);
        // Both names still read the old 99 bytes, and the folder holds no extra file, so the
        // failed write left the shared content whole.
        QCOMPARE(ReadFile(target), old);
        QCOMPARE(ReadFile(other), old);
        QCOMPARE(QDir(QString::fromStdString(disk.Folder().string())).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("a.raw"), QStringLiteral("b.raw"), QStringLiteral("filler")}));
    }

    // Written over the project's own file, under whatever name, the export leaves the project
    // changed: New, Open and Exit ask the save question, and Yes puts the project back.
    void exportOverTheProjectFileChangesTheProject_data() {
        // "changed" means the project file's bytes no longer match what was saved, and the window
        // reports the project as modified.
        QTest::addColumn<Filed>("filed");
        QTest::addColumn<Target>("target");
        QTest::addColumn<bool>("writeFails");
        QTest::addColumn<bool>("changed");
        QTest::newRow("opened, its own name") << Filed::Opened << Target::ProjectName << false << true;
        QTest::newRow("saved, its own name") << Filed::Saved << Target::ProjectName << false << true;
        QTest::newRow("a hard link to it") << Filed::Opened << Target::HardLink << false << true;
        QTest::newRow("a symbolic link to it") << Filed::Opened << Target::SymbolicLink << false << true;
        QTest::newRow("a copy of it") << Filed::Opened << Target::Copy << false << false;
        QTest::newRow("another file") << Filed::Saved << Target::OtherFile << false << false;
        // The write goes to a temporary file that is never renamed: the project file stays whole.
        QTest::newRow("its own name, write fails") << Filed::Opened << Target::ProjectName << true << false;
        // A hard-linked file is written in place: its start is gone.
        QTest::newRow("a hard link, write fails") << Filed::Opened << Target::HardLink << true << true;
    }
    void exportOverTheProjectFileChangesTheProject() {
        QFETCH(Filed, filed);
        QFETCH(Target, target);
        QFETCH(bool, writeFails);
        QFETCH(bool, changed);
        // 7001 PCM bytes are exported unchanged, so a successful write gives a 7001-byte file.
        Load([](TFlashImage& I) { PutFragment(I, 0, mfPCM11025, 7001, "x"); });
        const QString project = dir_->filePath(QStringLiteral("p.bin"));
        // Either way the window ends up with p.bin as its project file and unmodified, as the
        // checks after the branches require.
        if (filed == Filed::Opened) {
            QFile f(project);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Image());
            f.close();
            p_.dialogs->Accept(project);
            w_->TB_Open->click();
        } else {
            p_.dialogs->Accept(project);
            w_->TB_SaveAs->click();
        }
        QCOMPARE(w_->ProjectFileName, project);
        QVERIFY(!w_->ProjectModified);
        const Bytes saved = ReadFile(project);
        QCOMPARE(saved, Image());

        // Starts as the project path, which the ProjectName rows use as it is.
        QString exported = project;
        switch (target) {
            case Target::ProjectName:
                break;
            case Target::HardLink:
                exported = dir_->filePath(QStringLiteral("hard.raw"));
                QCOMPARE(::link(QFile::encodeName(project).constData(), QFile::encodeName(exported).constData()), 0);
                break;
            case Target::SymbolicLink:
                exported = dir_->filePath(QStringLiteral("soft.raw"));
                QVERIFY(QFile::link(project, exported));
                break;
            case Target::Copy:
                exported = dir_->filePath(QStringLiteral("copy.bin"));
                QVERIFY(QFile::copy(project, exported));
                break;
            case Target::OtherFile:
                exported = dir_->filePath(QStringLiteral("other.raw"));
                break;
        }
        p_.dialogs->Accept(exported);
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (writeFails) limit = std::make_unique<FileSizeLimit>(1000);
            w_->TB_Export->click();
        }
        // Every target except OtherFile already exists, so the overwrite question names the path
        // as chosen; for a link that is the link's own path.
        if (target != Target::OtherFile) QCOMPARE(p_.dialogs->overwriteAsked, std::vector<QString>{exported});
        QCOMPARE(p_.boxes->shown.size(), std::size_t(writeFails ? 1 : 0));
        if (!writeFails) QCOMPARE(ReadFile(exported).size(), qsizetype(7001));
        QCOMPARE(ReadFile(project) == saved, !changed);
        QCOMPARE(w_->ProjectModified, changed);
        // Cleared so the Texts check below counts only the save questions.
        p_.boxes->shown.clear();

        const QString question = QString::fromUtf8("Сохранить проект?");
        // When the project file is untouched, Exit asks nothing and closes the window.
        if (!changed) {
            w_->TB_Exit->click();
            QVERIFY(p_.boxes->shown.empty());
            QVERIFY(!w_->isVisible());
            return;
        }
        // One Cancel for each of New, Open and Exit. Each asks the save question, and Cancel
        // leaves the window open with the fragment still listed.
        p_.boxes->answers = {TMsgAnswer::Cancel, TMsgAnswer::Cancel, TMsgAnswer::Cancel};
        w_->TB_New->click();
        w_->TB_Open->click();
        w_->TB_Exit->click();
        QCOMPARE(p_.boxes->Texts(), (QStringList{question, question, question}));
        QVERIFY(w_->isVisible());
        QCOMPARE(w_->Mess->Cell(1, 1).trimmed(), QStringLiteral("x"));
        // Yes saves the project back into its file, and Exit goes on.
        p_.boxes->answers = {TMsgAnswer::Yes};
        w_->TB_Exit->click();
        QVERIFY(!w_->isVisible());
        QCOMPARE(ReadFile(project), Image());
    }

    // ---- deletion

    void deleteAnsweredNoChangesNothing() {
        Load([](TFlashImage& I) {
            PutFragment(I, 0, mfPCM11025, 1000, "one");
            PutFragment(I, 1, mfADPCM11025, 2000, "two");
        });
        // Selects the first of the two fragments; the same row must stay selected after the No
        // answer.
        w_->Mess->SetGridRow(1);
        const Bytes before = Image();
        p_.boxes->answers = {TMsgAnswer::No};
        w_->BTN_Del->click();
        QCOMPARE(p_.boxes->shown.size(), std::size_t(1));
        const auto& box = p_.boxes->shown[0];
        QCOMPARE(box.text, QString::fromUtf8("Удалить фрагмент?"));
        QCOMPARE(box.caption, QStringLiteral("Vorlak"));
        QCOMPARE(box.buttons, TMsgButtons::YesNo);
        QCOMPARE(box.icon, TMsgIcon::Question);
        QCOMPARE(Image(), before);
        QVERIFY(!w_->ProjectModified);
        QCOMPARE(Listed(), (QStringList{"one", "two"}));
        QCOMPARE(w_->Mess->GridRow(), 1);
    }

    // Columns are the fragment count, the selected row, the descriptions left, and the row
    // selected afterwards. Deleting the last row moves the selection up, and deleting the only
    // fragment leaves row 1 selected over an empty list.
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
            // Even indexes get ADPCM and odd ones PCM, with lengths 700, 1000, 1300 and
            // descriptions f1, f2, f3.
            for (int k = 0; k < count; ++k)
                PutFragment(I, k, k % 2 ? mfPCM11025 : mfADPCM11025, 700 + 300 * k,
                            std::string("f").append(std::to_string(k + 1)).c_str());
        });
        w_->Mess->SetGridRow(row);
        // The expected image is a copy with DeleteMsg applied for the same row, so the window must
        // produce exactly these bytes.
        auto expected = std::make_unique<TFlashImage>(*w_->FlashImage);
        DeleteMsg(*expected, static_cast<std::uint8_t>(row));

        // No answer is queued, so the test relies on the deletion going ahead without a No.
        w_->BTN_Del->click();
        QVERIFY(ToBytes(*w_->FlashImage) == ToBytes(*expected));
        QVERIFY(w_->ProjectModified);
        QCOMPARE(Listed(), listed);
        QCOMPARE(w_->Mess->GridRow(), rowAfter);
        // The grid keeps at least one blank row under the header, so deleting the only fragment
        // leaves 2 rows.
        QCOMPARE(w_->Mess->GridRowCount(), std::max<int>(int(listed.size()), 1) + 1);
        // The first status panel must show the used percentage of the expected image after
        // deletion.
        QCOMPARE(w_->statusPanel[0]->text(), QStringLiteral("Занято памяти: %1%").arg(UsedPercent(*expected)));
        // With nothing listed, Delete and Change are disabled.
        QCOMPARE(w_->BTN_Del->isEnabled(), !listed.isEmpty());
        QCOMPARE(w_->BTN_Change->isEnabled(), !listed.isEmpty());
    }

    void deleteLeavesAPlaybackRunning() {
        Load([](TFlashImage& I) {
            // Two 5000-byte fragments; the first is played and then deleted while it plays.
            PutFragment(I, 0, mfPCM11025, 5000, "one");
            PutFragment(I, 1, mfPCM11025, 5000, "two");
        });
        w_->Mess->SetGridRow(1);
        w_->BB_Play->click();
        p_.boxes->answers = {TMsgAnswer::Yes};
        w_->BTN_Del->click();
        QCOMPARE(Listed(), QStringList{"two"});
        // Deleting must not stop the player: it keeps playing and records no stop call.
        QVERIFY(!w_->Stopped);
        QVERIFY(p_.player->playing);
        QCOMPARE(p_.player->stops, 0);
    }
};

// Creates the application and runs each private slot as a test, with each _data slot supplying the
// rows for the test of the same name.
QTEST_MAIN(TstExportDelete)
#include "tst_export_delete.moc"
