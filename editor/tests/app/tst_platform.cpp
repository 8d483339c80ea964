// The real platform services: Qt's message box and file dialogs as the windows use them, driven
// through their own widgets while they are open.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "editor/app/MainForm.h"
#include "editor/app/Platform.h"
#include "editor/tests/TestImage.h"
#include "editor/tests/app/TestPlatform.h"
#include "tests/support/QtFiles.h"

using namespace vorlak;
using test_support::WriteFile;

namespace {

// Runs Action on the next modal window of type T once it is open. The timer that waits for it
// can be deleted while it still waits.
template <typename T>
QTimer* WhenOpen(std::function<void(T*)> Action) {
    // The timer has no parent and polls every 5 ms. The dialog is opened by a blocking call that
    // returns only after it closes, so Action can only run from the dialog's own event loop.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // The timer is stopped and scheduled for deletion before Action runs. A modal that Action
    // opens, such as a replace question, runs its own loop, and this keeps that loop from firing
    // the same timer again.
    QObject::connect(timer, &QTimer::timeout, [timer, Action] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        // Ticks are skipped while no modal window of type T is active or while it is not yet
        // visible, so Action never works on a half-shown dialog.
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        Action(w);
    });
    timer->start();
    // A caller can keep the pointer to delete a timer that never fired. One that fired deletes
    // itself later.
    return timer;
}

void TypeName(QFileDialog* Dialog, const QString& Name) {
    // This relies on the name box of Qt's own QFileDialog widget, found by its object name. A
    // failed lookup records a test failure and returns from this helper only.
    auto* edit = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(Name);
}

// Does Run, which shows a save dialog, while Operate works that dialog once it is open, and answers
// Yes to a replace question that the dialog asks then. Returns the question's text; empty: none.
QString WithReplaceAnswered(const std::function<void()>& Run, const std::function<void(QFileDialog*)>& Operate) {
    // question stays empty unless a message box opens while the dialog is being worked.
    QString question;
    // The QPointer becomes null when the inner timer deletes itself after firing, so the check
    // after Run only touches a timer that is still waiting.
    QPointer<QTimer> waitingForQuestion;
    // The wait for the question starts inside the dialog callback, before Operate. It is therefore
    // already polling when accepting the dialog opens the replace question modally.
    WhenOpen<QFileDialog>([&](QFileDialog* Dlg) {
        waitingForQuestion = WhenOpen<QMessageBox>([&](QMessageBox* Box) {
            question = Box->text();
            // Answering Yes lets the dialog accept the name that replaces the file, so Run can
            // return.
            Box->button(QMessageBox::Yes)->click();
        });
        Operate(Dlg);
    });
    Run();
    // When no question came, the inner timer is still polling. Deleting it keeps it from clicking
    // a message box in a later test.
    if (waitingForQuestion && waitingForQuestion->isActive()) delete waitingForQuestion.data();
    return question;
}

// Question is the replace question about the file Name; with no Name, no question was asked.
bool AsksAbout(const QString& Question, const QString& Name) {
    // Example: for Name "plain.raw" the question must begin with "plain.raw already exists". With
    // an empty Name, any question at all is a mismatch.
    return Name.isEmpty() ? Question.isEmpty() : Question.startsWith(Name + QStringLiteral(" already exists"));
}

// Two filters separated by ";;". The tests expect filterIndex 1 after the second one is chosen, so
// indices count from zero.
const QString kFilter = QStringLiteral("Файлы проекта (*.bin);;Все файлы (*)");

}  // namespace

Q_DECLARE_METATYPE(TMsgButtons)
Q_DECLARE_METATYPE(TMsgIcon)
Q_DECLARE_METATYPE(TMsgAnswer)

class TstPlatform : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // The project save dialog appends the suffix bin, prompts before overwriting and opens in the
    // temporary folder that every slot shares.
    TFileDialog SaveDialog() const {
        TFileDialog d;
        d.kind = TFileDialog::TKind::Save;
        d.filter = kFilter;
        d.defaultSuffix = QStringLiteral("bin");
        d.overwritePrompt = true;
        d.directory = dir_.path();
        return d;
    }
    // kind is left at its default, which openAcceptsNameOfMissingFile shows opens in AcceptOpen
    // mode.
    TFileDialog OpenDialog() const {
        TFileDialog d;
        d.filter = kFilter;
        d.directory = dir_.path();
        return d;
    }

  private slots:
    void saveAddsDefaultSuffixAndKeepsChosenFilter() {
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d = SaveDialog();
        QString shownFilter;
        WhenOpen<QFileDialog>([&](QFileDialog* Dlg) {
            // The test records the filter shown on opening, then switches to the second filter
            // before typing a name without an extension.
            shownFilter = Dlg->selectedNameFilter();
            Dlg->selectNameFilter(QStringLiteral("Все файлы (*)"));
            TypeName(Dlg, QStringLiteral("proj"));
            QMetaObject::invokeMethod(Dlg, "accept");
        });
        QVERIFY(dialogs->Execute(nullptr, d));
        QCOMPARE(shownFilter, QStringLiteral("Файлы проекта (*.bin)"));
        // bin is still appended although "All files" was chosen, so defaultSuffix applies to a
        // bare name whatever the filter.
        QCOMPARE(d.fileName, dir_.filePath(QStringLiteral("proj.bin")));
        QCOMPARE(d.filterIndex, 1);

        // The same TFileDialog is run again, and it must open with the filter chosen in the first
        // run.
        WhenOpen<QFileDialog>([&](QFileDialog* Dlg) {
            shownFilter = Dlg->selectedNameFilter();
            Dlg->reject();
        });
        QVERIFY(!dialogs->Execute(nullptr, d));
        QCOMPARE(shownFilter, QStringLiteral("Все файлы (*)"));
        QCOMPARE(d.fileName, dir_.filePath(QStringLiteral("proj.bin")));  // unchanged by the cancel
    }

    void saveAsksBeforeOverwriting_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }
    void saveAsksBeforeOverwriting() {
        QFETCH(bool, replace);
        // An empty old.bin means that typing "old", once the suffix is added, names an existing
        // file.
        QFile existing(dir_.filePath(QStringLiteral("old.bin")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d = SaveDialog();
        bool asked = false;
        WhenOpen<QFileDialog>([&](QFileDialog* Dlg) {
            // Dlg is captured by value because the outer lambda's parameter no longer exists when
            // this later callback runs.
            WhenOpen<QMessageBox>([&, Dlg](QMessageBox* Box) {
                asked = true;
                Box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                // After No the save dialog stays open. It is rejected on the next event-loop pass,
                // so Execute returns false.
                if (!replace) QTimer::singleShot(0, Dlg, &QDialog::reject);
            });
            TypeName(Dlg, QStringLiteral("old"));
            QMetaObject::invokeMethod(Dlg, "accept");
        });
        // Execute returns true only when the replacement was accepted.
        QCOMPARE(dialogs->Execute(nullptr, d), replace);
        QVERIFY(asked);
        if (replace) QCOMPARE(d.fileName, dir_.filePath(QStringLiteral("old.bin")));
    }

    // The export's save dialog completes the name before it asks about an existing file.
    void completedNameIsTheOneAskedAbout_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("existing");  // a file already in the folder
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("asked");
        // The proposal contains a dot, yet the rows expect .raw appended to all of it, and the
        // question to be about that completed name.
        const QString proposal = QStringLiteral("ver1.5 (PCM 11025 Hz)");
        QTest::newRow("dot in the name, its .raw exists") << proposal << proposal + ".raw" << proposal + ".raw" << true;
        // Only the bare name exists. The completed name ending in .raw is new, so no question may
        // be asked.
        QTest::newRow("dot in the name, only the bare name exists")
            << proposal << proposal << proposal + ".raw" << false;
        // A name typed with its own extension is kept as typed, and the existing x.wav is asked
        // about.
        QTest::newRow("own extension") << "x.wav"
                                       << "x.wav"
                                       << "x.wav" << true;
        QTest::newRow("no dot") << "plain"
                                << "plain.raw"
                                << "plain.raw" << true;
    }
    void completedNameIsTheOneAskedAbout() {
        QFETCH(QString, typed);
        QFETCH(QString, existing);
        QFETCH(QString, chosen);
        QFETCH(bool, asked);
        // Each row gets its own folder, so files from earlier rows cannot cause a question.
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath(existing), {}));
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d;
        d.kind = TFileDialog::TKind::Save;
        d.filter = QStringLiteral("Файлы RAW (*.raw);;Все файлы (*)");
        d.defaultSuffix = QStringLiteral("raw");
        d.overwritePrompt = true;
        d.directory = dir.path();
        // The completion hook produces the name whose existence decides whether the replace
        // question is asked.
        d.completeName = CompleteExportName;
        bool accepted = false;
        const QString question = WithReplaceAnswered([&] { accepted = dialogs->Execute(nullptr, d); },
                                                     [&](QFileDialog* Dlg) {
                                                         TypeName(Dlg, typed);
                                                         QMetaObject::invokeMethod(Dlg, "accept");
                                                     });
        QVERIFY(accepted);
        QCOMPARE(d.fileName, dir.filePath(chosen));
        // On failure, QVERIFY2 prints the question that was actually asked.
        QVERIFY2(AsksAbout(question, asked ? chosen : QString()), qPrintable(question));
    }

    // A '"' in the name box is part of the name: the dialog chooses, and asks about, the file the
    // box shows, whether the name was proposed or typed, and leaves files of other names alone.
    void quotesAreTakenAsPartOfTheName_data() {
        QTest::addColumn<bool>("exportDialog");  // the export's dialog, else the project's Save As
        QTest::addColumn<bool>("typed");         // typed into the box, else proposed when shown
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("asked");
        // hi holds a quoted word and disc an inch sign. The existing files in the rows are the
        // names that reading the quotes as delimiters would give, and no question about them may
        // appear.
        const QString hi = QStringLiteral("Say \"hi\" (ADPCM 11025 Hz)");
        const QString disc = QStringLiteral("12\" disc (PCM 11025 Hz)");
        QTest::newRow("export proposal with a quoted word")
            << true << false << hi << QStringList{"hi.raw"} << hi + ".raw" << false;
        QTest::newRow("export proposal with an inch sign")
            << true << false << disc << QStringList{" disc (PCM 11025 Hz).raw"} << disc + ".raw" << false;
        // Here the proposal's own file exists as well, and the question must name it in full.
        QTest::newRow("export proposal, its file exists")
            << true << false << hi << QStringList{"hi.raw", hi + ".raw"} << hi + ".raw" << true;
        QTest::newRow("export, typed") << true << true << disc << QStringList{" disc (PCM 11025 Hz).raw"}
                                       << disc + ".raw" << false;
        QTest::newRow("Save As, typed") << false << true << QStringLiteral("Say \"hi\"") << QStringList{"hi.bin"}
                                        << QStringLiteral("Say \"hi\".bin") << false;
        QTest::newRow("Save As, typed with its extension, file exists")
            << false << true << QStringLiteral("12\" disc.bin") << QStringList{" disc.bin", "12\" disc.bin"}
            << QStringLiteral("12\" disc.bin") << true;
    }
    void quotesAreTakenAsPartOfTheName() {
        QFETCH(bool, exportDialog);
        QFETCH(bool, typed);
        QFETCH(QString, name);
        QFETCH(QStringList, existing);
        QFETCH(QString, chosen);
        QFETCH(bool, asked);
        QTemporaryDir dir;
        for (const QString& e : existing) QVERIFY(WriteFile(dir.filePath(e), "old"));
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d = SaveDialog();
        d.directory = dir.path();
        if (exportDialog) {
            d.filter = RAW_FILTER;
            d.defaultSuffix = QStringLiteral("raw");
            d.completeName = CompleteExportName;
        }
        // Untyped rows propose the name through fileName, which the dialog shows in its box when
        // it opens.
        if (!typed) d.fileName = name;
        QString shown;
        bool accepted = false;
        const QString question = WithReplaceAnswered([&] { accepted = dialogs->Execute(nullptr, d); },
                                                     [&](QFileDialog* Dlg) {
                                                         auto* edit =
                                                             Dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                                         QVERIFY(edit);
                                                         if (typed) {
                                                             // The operator types into the box, which has the focus.
                                                             QApplication::setActiveWindow(Dlg);
                                                             edit->setFocus();
                                                             QVERIFY(edit->hasFocus());
                                                             edit->clear();
                                                             QTest::keyClicks(edit, name);
                                                         }
                                                         // The box's text is recorded before Return, so the
                                                         // test can show the quotes reached the box
                                                         // unchanged.
                                                         shown = edit->text();
                                                         // Return pressed in the box accepts the dialog the
                                                         // way an operator would, not through accept called
                                                         // directly.
                                                         QTest::keyClick(edit, Qt::Key_Return);
                                                     });
        QVERIFY(accepted);
        QCOMPARE(shown, name);
        QCOMPARE(d.fileName, dir.filePath(chosen));
        QVERIFY2(AsksAbout(question, asked ? chosen : QString()), qPrintable(question));
    }

    // The main window's export through the real dialog, its proposal taken with Return.
    void exportWritesTheFileItsBoxShows_data() {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("other");  // a file that the quotes would have named
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("size");
        // size is the length the written file must have for the row's format; the two rows expect
        // different lengths.
        QTest::newRow("quoted word") << QByteArray("Say \"hi\"") << int(mfADPCM11025) << "hi.raw"
                                     << "Say \"hi\" (ADPCM 11025 Hz).raw" << 2000;
        QTest::newRow("inch sign") << QByteArray("12\" disc") << int(mfPCM11025) << " disc (PCM 11025 Hz).raw"
                                   << "12\" disc (PCM 11025 Hz).raw" << 1000;
    }
    void exportWritesTheFileItsBoxShows() {
        QFETCH(QByteArray, description);
        QFETCH(int, format);
        QFETCH(QString, other);
        QFETCH(QString, written);
        QFETCH(int, size);
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath(other), "old"));
        // The scripted platform supplies every service except the dialogs, which are replaced by
        // Qt's real ones. Its message boxes record what is shown.
        TTestPlatform scripted;
        TPlatform platform = scripted.Platform();
        platform.dialogs = CreateQtFileDialogs();
        TMain w(platform);
        // The image is emptied, then one fragment with the row's format and description is put
        // into it before the window's list is updated.
        MakeEmptyImage(*w.FlashImage);
        testing::PutFragment(*w.FlashImage, 0, static_cast<std::uint8_t>(format), 1000, description.constData());
        w.UpdateMessList();
        // The export dialog opens in the temporary folder, so the file is written there.
        w.SFD.directory = dir.path();
        const QString question = WithReplaceAnswered(
            [&] { w.TB_Export->click(); },
            [](QFileDialog* Dlg) {
                // Return accepts the proposed name as shown, without typing.
                QTest::keyClick(Dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
            });
        // Only the other file exists, so a replace question would mean the quoted name was
        // misread.
        QVERIFY2(question.isEmpty(), qPrintable(question));
        // No message box from the scripted platform means the export reported nothing to the user.
        QVERIFY(scripted.boxes->shown.empty());
        QFile file(dir.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), qint64(size));
        QFile untouched(dir.filePath(other));
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("old"));
        // Exactly two files must remain: the written one and the untouched other file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    void openAcceptsNameOfMissingFile() {
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d = OpenDialog();
        WhenOpen<QFileDialog>([&](QFileDialog* Dlg) {
            QCOMPARE(Dlg->acceptMode(), QFileDialog::AcceptOpen);
            // A name typed for a file that does not exist must still be accepted in open mode.
            TypeName(Dlg, QStringLiteral("missing"));
            QMetaObject::invokeMethod(Dlg, "accept");
        });
        QVERIFY(dialogs->Execute(nullptr, d));
        QCOMPARE(d.fileName, dir_.filePath(QStringLiteral("missing")));  // no suffix added on open
    }

    void messageBox_data() {
        QTest::addColumn<TMsgButtons>("buttons");
        QTest::addColumn<TMsgIcon>("icon");
        QTest::addColumn<int>("key");
        QTest::addColumn<TMsgAnswer>("answer");
        QTest::addColumn<QMessageBox::Icon>("qtIcon");
        // Return picks the default button and Escape the cancelling one. When Ok is the only
        // button, Escape also answers Ok.
        QTest::newRow("question, Enter is Yes") << TMsgButtons::YesNoCancel << TMsgIcon::Question << int(Qt::Key_Return)
                                                << TMsgAnswer::Yes << QMessageBox::Question;
        QTest::newRow("question, Escape is Cancel")
            << TMsgButtons::YesNoCancel << TMsgIcon::Question << int(Qt::Key_Escape) << TMsgAnswer::Cancel
            << QMessageBox::Question;
        QTest::newRow("yes/no, Enter is Yes") << TMsgButtons::YesNo << TMsgIcon::Question << int(Qt::Key_Return)
                                              << TMsgAnswer::Yes << QMessageBox::Question;
        QTest::newRow("error, Escape is Ok")
            << TMsgButtons::Ok << TMsgIcon::Error << int(Qt::Key_Escape) << TMsgAnswer::Ok << QMessageBox::Critical;
        QTest::newRow("warning, Enter is Ok")
            << TMsgButtons::Ok << TMsgIcon::Warning << int(Qt::Key_Return) << TMsgAnswer::Ok << QMessageBox::Warning;
    }
    void messageBox() {
        QFETCH(TMsgButtons, buttons);
        QFETCH(TMsgIcon, icon);
        QFETCH(int, key);
        QFETCH(TMsgAnswer, answer);
        QFETCH(QMessageBox::Icon, qtIcon);
        auto boxes = CreateQtMessageBoxes();
        QString title, text;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        WhenOpen<QMessageBox>([&](QMessageBox* Box) {
            title = Box->windowTitle();
            text = Box->text();
            shownIcon = Box->icon();
            // The key goes to the box itself, and Show must map the button it triggers to the
            // expected answer.
            QTest::keyClick(Box, Qt::Key(key));
        });
        // Show takes the text first and the title second, as the two comparisons after it confirm.
        QCOMPARE(boxes->Show(nullptr, QStringLiteral("Сохранить проект?"), QStringLiteral("Vorlak"), buttons, icon),
                 answer);
        QCOMPARE(title, QStringLiteral("Vorlak"));
        QCOMPARE(text, QStringLiteral("Сохранить проект?"));
        QCOMPARE(shownIcon, qtIcon);
    }

    void steadyClockDoesNotGoBack() {
        auto clock = CreateSteadyClock();
        const auto a = clock->NowMs();
        // Two readings in a row, and the second must not be smaller than the first.
        QVERIFY(clock->NowMs() >= a);
    }
};

// A QApplication is created here because the widgets and modal dialogs need one.
QTEST_MAIN(TstPlatform)
#include "tst_platform.moc"
