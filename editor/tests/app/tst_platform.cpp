// The real platform services: Qt's message box and file dialogs as the windows use them, driven
// through their own widgets while they are open.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "editor/app/MainForm.h"
#include "editor/app/Platform.h"

using namespace vorlak;

namespace {

// Runs Action on the next modal window of type T once it is open. The timer that waits for it
// can be deleted while it still waits.
template <typename T>
QTimer* WhenOpen(std::function<void(T*)> Action) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, Action] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        Action(w);
    });
    timer->start();
    return timer;
}

void TypeName(QFileDialog* Dialog, const QString& Name) {
    auto* edit = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(Name);
}

const QString kFilter = QStringLiteral("Файлы проекта (*.bin);;Все файлы (*)");

}  // namespace

Q_DECLARE_METATYPE(TMsgButtons)
Q_DECLARE_METATYPE(TMsgIcon)
Q_DECLARE_METATYPE(TMsgAnswer)

class TstPlatform : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    TFileDialog SaveDialog() const {
        TFileDialog d;
        d.kind = TFileDialog::TKind::Save;
        d.filter = kFilter;
        d.defaultSuffix = QStringLiteral("bin");
        d.overwritePrompt = true;
        d.directory = dir_.path();
        return d;
    }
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
        WhenOpen<QFileDialog>([&](QFileDialog* dlg) {
            shownFilter = dlg->selectedNameFilter();
            dlg->selectNameFilter(QStringLiteral("Все файлы (*)"));
            TypeName(dlg, QStringLiteral("proj"));
            QMetaObject::invokeMethod(dlg, "accept");
        });
        QVERIFY(dialogs->Execute(nullptr, d));
        QCOMPARE(shownFilter, QStringLiteral("Файлы проекта (*.bin)"));
        QCOMPARE(d.fileName, dir_.filePath(QStringLiteral("proj.bin")));
        QCOMPARE(d.filterIndex, 1);

        WhenOpen<QFileDialog>([&](QFileDialog* dlg) {
            shownFilter = dlg->selectedNameFilter();
            dlg->reject();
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
        QFile existing(dir_.filePath(QStringLiteral("old.bin")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d = SaveDialog();
        bool asked = false;
        WhenOpen<QFileDialog>([&](QFileDialog* dlg) {
            WhenOpen<QMessageBox>([&, dlg](QMessageBox* box) {
                asked = true;
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                if (!replace) QTimer::singleShot(0, dlg, &QDialog::reject);
            });
            TypeName(dlg, QStringLiteral("old"));
            QMetaObject::invokeMethod(dlg, "accept");
        });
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
        const QString proposal = QStringLiteral("ver1.5 (PCM 11025 Hz)");
        QTest::newRow("dot in the name, its .raw exists") << proposal << proposal + ".raw" << proposal + ".raw" << true;
        QTest::newRow("dot in the name, only the bare name exists")
            << proposal << proposal << proposal + ".raw" << false;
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
        QTemporaryDir dir;
        QFile file(dir.filePath(existing));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d;
        d.kind = TFileDialog::TKind::Save;
        d.filter = QStringLiteral("Файлы RAW (*.raw);;Все файлы (*)");
        d.defaultSuffix = QStringLiteral("raw");
        d.overwritePrompt = true;
        d.directory = dir.path();
        d.completeName = CompleteExportName;
        QString question;
        QPointer<QTimer> waitingForQuestion;
        WhenOpen<QFileDialog>([&](QFileDialog* dlg) {
            waitingForQuestion = WhenOpen<QMessageBox>([&](QMessageBox* box) {
                question = box->text();
                box->button(QMessageBox::Yes)->click();
            });
            TypeName(dlg, typed);
            QMetaObject::invokeMethod(dlg, "accept");
        });
        const bool accepted = dialogs->Execute(nullptr, d);
        if (waitingForQuestion && waitingForQuestion->isActive()) delete waitingForQuestion.data();
        QVERIFY(accepted);
        QCOMPARE(d.fileName, dir.filePath(chosen));
        if (asked)
            QVERIFY2(question.startsWith(chosen + QStringLiteral(" already exists")), qPrintable(question));
        else
            QVERIFY2(question.isEmpty(), qPrintable(question));
    }

    void openAcceptsNameOfMissingFile() {
        auto dialogs = CreateQtFileDialogs();
        TFileDialog d = OpenDialog();
        WhenOpen<QFileDialog>([&](QFileDialog* dlg) {
            QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptOpen);
            TypeName(dlg, QStringLiteral("missing"));
            QMetaObject::invokeMethod(dlg, "accept");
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
        WhenOpen<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            shownIcon = box->icon();
            QTest::keyClick(box, Qt::Key(key));
        });
        QCOMPARE(boxes->Show(nullptr, QStringLiteral("Сохранить проект?"), QStringLiteral("Vorlak"), buttons, icon),
                 answer);
        QCOMPARE(title, QStringLiteral("Vorlak"));
        QCOMPARE(text, QStringLiteral("Сохранить проект?"));
        QCOMPARE(shownIcon, qtIcon);
    }

    void steadyClockDoesNotGoBack() {
        auto clock = CreateSteadyClock();
        const auto a = clock->NowMs();
        QVERIFY(clock->NowMs() >= a);
    }
};

QTEST_MAIN(TstPlatform)
#include "tst_platform.moc"
