// The add/change dialog in the running main window: Add and Change with their list bookkeeping,
// the import in every format and width, the description rules, Cancel, and the refusals.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "editor/app/AddMsgForm.h"
#include "editor/app/MainForm.h"
#include "editor/tests/app/TestPlatform.h"

using namespace vorlak;

namespace {

using TBytes = std::vector<std::uint8_t>;

// A marker in the typed column of descriptionRules meaning the edit is left as it opened. No row
// types this text.
const QString kKeep = QStringLiteral("<keep>");

// Each int is truncated to one byte.
TBytes Bytes(std::initializer_list<int> Values) {
    TBytes b;
    for (int v : Values) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// Copies page P of the image, PAGE_SIZE bytes.
TBytes Page(const TFlashImage& Image, int P) {
    return TBytes(Image.begin() + P * PAGE_SIZE, Image.begin() + (P + 1) * PAGE_SIZE);
}

// Copies slot Slot's description field from the image.
TBytes Desc(const TFlashImage& Image, int Slot) {
    auto f = DescriptionField(Image, Slot);
    return TBytes(f.begin(), f.end());
}

// Stored descriptions are padded with spaces to DESC_LEN, so expected values are padded the same
// way; an empty array gives DESC_LEN spaces.
TBytes Padded(const QByteArray& Text) {
    TBytes b(Text.begin(), Text.end());
    b.resize(DESC_LEN, ' ');
    return b;
}

// The main window with scripted services, and a way to run one showing of the dialog.
struct TRig {
    TTestPlatform p;
    // Declared after p, so the scripted services already exist when the window is constructed.
    std::unique_ptr<TMain> main = std::make_unique<TMain>(p.Platform());
    // Refers into the window's image and is valid only as long as main lives.
    TFlashImage& image = *main->FlashImage;

    // Fragments in slots 0..Count-1, each Pages pages long (its last page full), with the
    // descriptions "F0", "F1", ... and data bytes 0x10 + slot.
    void PutFragments(int Count, int Pages = 1, int Length = -1) {
        // Fragments start right after the header pages. With Pages = 2, slot s begins at
        // HEADER_PAGES + 2s, which addEachFormat relies on.
        int page = HEADER_PAGES;
        for (int s = 0; s < Count; ++s) {
            const int len = Length >= 0 ? Length : Pages * PAGE_SIZE;
            // Every fragment is PCM 22050. Without Length its size is Pages * PAGE_SIZE, so its
            // last page is full.
            WriteMsgEntry(image, s, TMsgEntry::Make(page, mfPCM22050, static_cast<std::uint32_t>(len)));
            StrToPaddedChars(DescriptionField(image, s), std::string("F").append(std::to_string(s)));
            // Slot s's data is all 0x10 + s, so a test can tell whose bytes a page holds (0x12 is
            // slot 2's).
            std::fill_n(image.begin() + page * PAGE_SIZE, Pages * PAGE_SIZE, static_cast<std::uint8_t>(0x10 + s));
            page += Pages;
        }
        // Rebuilds the grid from the image so the window lists what was written directly.
        main->UpdateMessList();
    }

    // Runs Command; while its dialog is open, Fill acts on it. Shown tells whether a dialog came
    // up, OpenAfter whether it was still open once Fill had run (it is then cancelled).
    bool shown = false;
    bool openAfter = false;
    void Run(void (TMain::*Command)(), const std::function<void(TAddMsg&)>& Fill) {
        shown = openAfter = false;
        // The zero-delay timer fires once an event loop runs: inside the dialog's modal loop when
        // the command opens one, or else in the processEvents after it. In the second case the
        // modal check returns at once and shown stays false.
        QTimer::singleShot(0, main.get(), [this, Fill] {
            TAddMsg* dialog = AddMsg;
            if (!dialog || QApplication::activeModalWidget() != dialog) return;
            shown = true;
            Fill(*dialog);
            openAfter = dialog->isVisible();
            // Rejecting an open dialog ends its modal loop so that the command can return.
            if (openAfter) dialog->reject();
        });
        (main.get()->*Command)();
        // Lets a timer that found no dialog fire now instead of during a later Run.
        QCoreApplication::processEvents();
    }
    void Add(const std::function<void(TAddMsg&)>& Fill) { Run(&TMain::BTN_AddClick, Fill); }
    void Change(int Row, const std::function<void(TAddMsg&)>& Fill) {
        // Grid row r lists slot r - 1, because row 0 is the heading row.
        main->Mess->SetGridRow(Row);
        Run(&TMain::BTN_ChangeClick, Fill);
    }
};

// Fills the dialog: file name, format button, width button and (unless null) the description.
std::function<void(TAddMsg&)> Enter(const QString& File, const char* Format = "RB_PCM_22050", bool Wide = false,
                                    const QString& Description = QString(), bool ClickOk = true) {
    // Captures by value, because the closure runs after Enter has returned.
    return [=](TAddMsg& D) {
        D.NameFile->setText(File);
        // Format is the object name of a radio button in the dialog.
        D.findChild<QRadioButton*>(QString::fromLatin1(Format))->setChecked(true);
        (Wide ? D.RB_16bit : D.RB_8bit)->setChecked(true);
        // A null QString leaves the description as the dialog opened it; an empty but non-null one
        // clears it.
        if (!Description.isNull()) D.Description->setText(Description);
        // With ClickOk false the dialog stays open so that the caller can close it another way.
        if (ClickOk) D.BTN_OK->click();
    };
}

}  // namespace

class TestAddMsg : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Writes Data to a file in the temporary folder and returns its path. Failing to create the
    // file aborts the whole test run.
    QString Raw(const QString& Name, const TBytes& Data) {
        const QString path = dir_.filePath(Name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(reinterpret_cast<const char*>(Data.data()), static_cast<qint64>(Data.size()));
        return path;
    }

  private slots:
    // For each named widget: its expected parent, geometry, and (for buttons and group boxes) text
    // and checked state.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("checked");
        QTest::newRow("GroupBox1") << "GroupBox1"
                                   << "AddMsg" << QRect(8, 8, 209, 137) << "Имя звукового файла" << false;
        QTest::newRow("RB_PCM_22050") << "RB_PCM_22050"
                                      << "GroupBox1" << QRect(16, 56, 97, 17) << "PCM 22050 Hz" << true;
        QTest::newRow("RB_ADPCM") << "RB_ADPCM"
                                  << "GroupBox1" << QRect(16, 104, 113, 17) << "ADPCM 11025 Hz" << false;
        QTest::newRow("RB_PCM_11025") << "RB_PCM_11025"
                                      << "GroupBox1" << QRect(16, 80, 97, 17) << "PCM 11025 Hz" << false;
        QTest::newRow("NameFile") << "NameFile"
                                  << "GroupBox1" << QRect(8, 24, 185, 21) << "" << false;
        QTest::newRow("Bevel1") << "Bevel1"
                                << "GroupBox1" << QRect(128, 48, 9, 81) << "" << false;
        QTest::newRow("Panel1") << "Panel1"
                                << "GroupBox1" << QRect(137, 48, 65, 57) << "" << false;
        QTest::newRow("RB_8bit") << "RB_8bit"
                                 << "Panel1" << QRect(8, 8, 57, 17) << "8 бит" << true;
        QTest::newRow("RB_16bit") << "RB_16bit"
                                  << "Panel1" << QRect(8, 32, 57, 17) << "16 бит" << false;
        QTest::newRow("GroupBox2") << "GroupBox2"
                                   << "AddMsg" << QRect(224, 8, 209, 65) << "Описание" << false;
        QTest::newRow("Description") << "Description"
                                     << "GroupBox2" << QRect(24, 26, 161, 21) << "" << false;
        QTest::newRow("BTN_OK") << "BTN_OK"
                                << "AddMsg" << QRect(248, 112, 75, 25) << "&OK" << false;
        QTest::newRow("BTN_Cancel") << "BTN_Cancel"
                                    << "AddMsg" << QRect(344, 112, 75, 25) << "&Отмена" << false;
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, checked);
        TRig rig;
        rig.PutFragments(1);
        // The form must look the same whether it adds or changes a fragment.
        for (bool add : {true, false}) {  // the same form in both modes
            rig.main->AddMode = add;
            TAddMsg d(*rig.main);
            QCOMPARE(d.windowTitle(), QStringLiteral("Добавить звуковой фрагмент"));
            QCOMPARE(d.size(), QSize(443, 155));
            auto* w = d.findChild<QWidget*>(name);
            QVERIFY(w);
            QCOMPARE(w->parentWidget()->objectName(), parent);
            QCOMPARE(w->geometry(), geometry);
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                QCOMPARE(b->text(), text);
                QCOMPARE(b->isChecked(), checked);
            }
            if (auto* g = qobject_cast<QGroupBox*>(w)) QCOMPARE(g->title(), text);
        }
    }

    void dialogSettings() {
        TRig rig;
        rig.Add([](TAddMsg& D) {
            QCOMPARE(D.focusWidget(), D.RB_PCM_22050);
            QCOMPARE(D.Description->maxLength(), DESC_LEN);
            QVERIFY(D.BTN_OK->isDefault());
            QVERIFY(D.NameFile->actions().contains(D.nameFileBrowse));
            // Twenty-five characters are typed, but only the 21 of the expected text are kept, the
            // edit's maximum length.
            QTest::keyClicks(D.Description, QStringLiteral("twenty-five letters typed"));
            QCOMPARE(D.Description->text(), QStringLiteral("twenty-five letters t"));
        });
        QVERIFY(rig.shown);
    }

    void browseButton() {
        TRig rig;
        // Two replies are queued: the first browse accepts the file and the second is cancelled.
        const QString file = Raw(QStringLiteral("picked"), Bytes({1, 2, 3}));
        rig.p.dialogs->Accept(file);
        rig.p.dialogs->Cancel();
        rig.Add([&](TAddMsg& D) {
            D.nameFileBrowse->trigger();
            QCOMPARE(D.NameFile->text(), file);
            D.nameFileBrowse->trigger();  // cancelled: the name stays
            QCOMPARE(D.NameFile->text(), file);
            D.BTN_OK->click();
        });
        QCOMPARE(rig.p.dialogs->shown.size(), std::size_t{2});
        const TFileDialog& shown = rig.p.dialogs->shown[0];
        QVERIFY(shown.kind == TFileDialog::TKind::Open);
        QCOMPARE(shown.title, QStringLiteral("Открытие файла"));
        QCOMPARE(shown.filter, QStringLiteral("Файлы RAW (*.raw);;Все файлы (*)"));
        // The second browse opens with the name the first one put into the edit.
        QCOMPARE(rig.p.dialogs->shown[1].fileName, file);
        QCOMPARE(ReadMsgEntry(rig.image, 0).Length(), 3u);
        // With no description typed, the file name becomes the description, padded to DESC_LEN.
        QCOMPARE(rig.main->Mess->Cell(1, 1), QStringLiteral("picked").leftJustified(DESC_LEN));
    }

    void addEachFormat_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<int>("before");  // fragments listed before the Add
        QTest::addColumn<TBytes>("input");
        QTest::addColumn<TBytes>("stored");
        QTest::addColumn<QString>("formatText");
        // 8-bit input is expected to be stored unchanged.
        const TBytes pcm8 = Bytes({0x00, 0x7F, 0x80, 0xFF, 0x12});
        // Four little-endian 16-bit samples plus a trailing odd byte. Each expected stored byte is
        // the sample's high byte plus 0x80: 0x1234 gives 0x92, -1 gives 0x7F, -32768 gives 0x00
        // and 32767 gives 0xFF. The odd 0x55 yields no sample.
        const TBytes pcm16 = Bytes({0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x55});
        QTest::newRow("PCM 22050, 8-bit, empty list") << "RB_PCM_22050" << false << 0 << pcm8 << pcm8 << "PCM 22050 Hz";
        QTest::newRow("PCM 11025, 8-bit") << "RB_PCM_11025" << false << 2 << pcm8 << pcm8 << "PCM 11025 Hz";
        QTest::newRow("PCM 22050, 16-bit")
            << "RB_PCM_22050" << true << 2 << pcm16 << Bytes({0x92, 0x7F, 0x00, 0xFF}) << "PCM 22050 Hz";
        QTest::newRow("PCM 11025, 16-bit, empty list")
            << "RB_PCM_11025" << true << 0 << pcm16 << Bytes({0x92, 0x7F, 0x00, 0xFF}) << "PCM 11025 Hz";
        // In ADPCM mode both inputs are expected to store the single byte 0x7F.
        QTest::newRow("ADPCM, 8-bit") << "RB_ADPCM" << false << 2 << Bytes({0x84, 0x7C, 0x80}) << Bytes({0x7F})
                                      << "ADPCM 11025 Hz";
        QTest::newRow("ADPCM, 16-bit, empty list")
            << "RB_ADPCM" << true << 0 << Bytes({0xE8, 0x03, 0x18, 0xFC, 0x00}) << Bytes({0x7F}) << "ADPCM 11025 Hz";
    }
    void addEachFormat() {
        QFETCH(QString, format);
        QFETCH(bool, wide);
        QFETCH(int, before);
        QFETCH(TBytes, input);
        QFETCH(TBytes, stored);
        QFETCH(QString, formatText);
        TRig rig;
        // Existing fragments take two pages each, so the new one starts at HEADER_PAGES + 2 *
        // before. Row 1 is selected beforehand so the test can see the selection move to the new
        // row.
        rig.PutFragments(before, 2);
        rig.main->Mess->SetGridRow(1);
        const QString file = Raw(QStringLiteral("sound.raw"), input);
        // A snapshot of the first fragment's page, used to check that an Add leaves earlier data
        // alone.
        const TBytes firstPage = Page(rig.image, HEADER_PAGES);

        rig.Add(Enter(file, qPrintable(format), wide));

        QVERIFY(rig.shown);
        QVERIFY(!rig.openAfter);
        QVERIFY(rig.p.boxes->shown.empty());
        const int slot = before;
        const int page = HEADER_PAGES + 2 * before;
        const TMsgEntry e = ReadMsgEntry(rig.image, slot);
        QCOMPARE(e.StartPage(), page);
        QCOMPARE(e.Length(), static_cast<std::uint32_t>(stored.size()));
        QCOMPARE(QString::fromLatin1(MsgFormatText(e.Format()).data()), formatText);
        TBytes expected = stored;
        // The rest of the new fragment's last page is expected to be zero, while the following
        // page stays all 0xFF.
        expected.resize(PAGE_SIZE, 0x00);
        QCOMPARE(Page(rig.image, page), expected);
        QCOMPARE(Page(rig.image, page + 1), TBytes(PAGE_SIZE, 0xFF));
        if (before > 0) QCOMPARE(Page(rig.image, HEADER_PAGES), firstPage);
        QCOMPARE(Desc(rig.image, slot), Padded("sound.raw"));
        QVERIFY(rig.main->ProjectModified);
        // One grid row per fragment plus the heading row, with the new fragment's row selected.
        QCOMPARE(rig.main->Mess->GridRowCount(), before + 2);
        QCOMPARE(rig.main->Mess->GridRow(), before + 1);
        QCOMPARE(rig.main->Mess->Cell(1, slot + 1), QStringLiteral("sound.raw").leftJustified(DESC_LEN));
        QCOMPARE(rig.main->Mess->Cell(2, slot + 1), formatText);
    }

    void enterPressesOk() {
        TRig rig;
        // With 528-byte pages (the 528 free bytes in refusalsKeepTheDialogOpen show the size),
        // 1000 bytes fill one page and put 472 bytes on the next.
        const QString file = Raw(QStringLiteral("enter.raw"), TBytes(1000, 0x42));
        rig.Add([&](TAddMsg& D) {
            D.NameFile->setText(file);
            D.Description->setFocus();
            // Return in the description edit triggers OK, because OK is the default button.
            QTest::keyClick(D.Description, Qt::Key_Return);
        });
        QVERIFY(!rig.openAfter);
        QCOMPARE(ReadMsgEntry(rig.image, 0).Length(), 1000u);
        TBytes second(PAGE_SIZE, 0x00);
        std::fill_n(second.begin(), 472, 0x42);
        QCOMPARE(Page(rig.image, HEADER_PAGES + 1), second);
    }

    void ninetyEightToNinetyNineThenNoRoom() {
        TRig rig;
        // 98 fragments of one page each. The 99th Add succeeds, and the next one is refused before
        // any dialog opens.
        rig.PutFragments(98);
        const QString file = Raw(QStringLiteral("last.raw"), TBytes(10, 0x80));
        rig.Add(Enter(file));
        QVERIFY(!rig.openAfter);
        QCOMPARE(ListedFragmentCount(rig.image), 99);
        QCOMPARE(ReadMsgEntry(rig.image, 98).StartPage(), HEADER_PAGES + 98);
        QCOMPARE(rig.main->Mess->GridRowCount(), 100);
        QCOMPARE(rig.main->Mess->GridRow(), 99);

        rig.main->ProjectModified = false;
        rig.main->Copyright->setText(QStringLiteral("typed"));
        const TBytes before(rig.image.begin(), rig.image.end());
        rig.Add(Enter(file));
        QVERIFY(!rig.shown);
        QCOMPARE(rig.p.boxes->Texts(), QStringList{QStringLiteral("Больше нет места!")});
        QCOMPARE(rig.p.boxes->shown[0].caption, QStringLiteral("Vorlak"));
        QVERIFY(rig.p.boxes->shown[0].icon == TMsgIcon::Warning);
        QVERIFY(TBytes(rig.image.begin(), rig.image.end()) == before);
        QCOMPARE(rig.main->Copyright->text(), QStringLiteral("typed"));  // the list was not rebuilt
        QVERIFY(!rig.main->ProjectModified);
    }

    void addEmptyFileIntoEmptyList() {
        TRig rig;
        // An empty file is accepted when adding, whereas changing a fragment to an empty file is
        // refused.
        const QString file = Raw(QStringLiteral("empty.raw"), {});
        rig.Add(Enter(file, "RB_PCM_11025"));
        QVERIFY(!rig.openAfter);
        // The entry records length 0, and its page keeps 0xFF because no data was written.
        QCOMPARE(ReadMsgEntry(rig.image, 0), TMsgEntry::Make(HEADER_PAGES, mfPCM11025, 0));
        QCOMPARE(Page(rig.image, HEADER_PAGES), TBytes(PAGE_SIZE, 0xFF));
        QVERIFY(rig.main->ProjectModified);
        QCOMPARE(rig.main->Mess->GridRowCount(), 2);
        QVERIFY(!rig.main->BTN_Change->isEnabled());
    }

    void changeWithNewSound_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("button") << false;
        QTest::newRow("double click") << true;
    }
    void changeWithNewSound() {
        QFETCH(bool, doubleClick);
        TRig rig;
        rig.PutFragments(3, 2);  // pages 5-6, 7-8, 9-10
        SetMsgFormat(rig.image, 2, mfADPCM11025);
        rig.main->UpdateMessList();
        // Three pages and one byte need four pages, so slot 1 grows from two pages to four and
        // slot 2 moves two pages down.
        const QString file = Raw(QStringLiteral("longer.raw"), TBytes(3 * PAGE_SIZE + 1, 0x33));

        rig.main->Mess->SetGridRow(2);
        QString shownDescription;
        bool defaults = false;
        // The Change button and a double click on the grid are expected to open the same dialog in
        // change mode.
        rig.Run(doubleClick ? &TMain::MessDblClick : &TMain::BTN_ChangeClick, [&](TAddMsg& D) {
            shownDescription = D.Description->text();
            // The format and width buttons open at their defaults.
            defaults = D.RB_PCM_22050->isChecked() && D.RB_8bit->isChecked();
            Enter(file, "RB_PCM_11025")(D);
        });
        QVERIFY(rig.shown);
        QVERIFY(!rig.openAfter);
        QCOMPARE(shownDescription, QStringLiteral("F1"));
        QVERIFY(defaults);  // not taken from the stored fragment

        // Slot 1 keeps page 7 and now takes 4 pages; slot 2 moves from page 9 to page 11.
        QCOMPARE(ReadMsgEntry(rig.image, 1), TMsgEntry::Make(7, mfPCM11025, 3 * PAGE_SIZE + 1));
        QCOMPARE(ReadMsgEntry(rig.image, 2), TMsgEntry::Make(11, mfPCM22050, 2 * PAGE_SIZE));
        // Pages 7 to 9 are full of 0x33, and page 10 holds the single extra byte followed by
        // zeros.
        QCOMPARE(Page(rig.image, 9), TBytes(PAGE_SIZE, 0x33));
        TBytes last{0x33};
        last.resize(PAGE_SIZE, 0x00);
        QCOMPARE(Page(rig.image, 10), last);
        // Slot 2's data (0x12) is expected to arrive intact at its new pages.
        QCOMPARE(Page(rig.image, 11), TBytes(PAGE_SIZE, 0x12));
        QCOMPARE(Page(rig.image, 12), TBytes(PAGE_SIZE, 0x12));
        // Slot 0, in front of the changed fragment, is untouched.
        QCOMPARE(Page(rig.image, 5), TBytes(PAGE_SIZE, 0x10));
        QCOMPARE(Desc(rig.image, 1), Padded("F1"));  // the edit held the stored description
        QVERIFY(rig.main->ProjectModified);
        QCOMPARE(rig.main->Mess->GridRow(), 2);
        QCOMPARE(rig.main->Mess->GridRowCount(), 4);
        QCOMPARE(rig.main->Mess->Cell(2, 2), QStringLiteral("PCM 11025 Hz"));
    }

    void descriptionRules_data() {
        QTest::addColumn<bool>("add");
        QTest::addColumn<QByteArray>("storedBefore");  // slot 0's description bytes (change mode)
        QTest::addColumn<QString>("shown");            // the edit on opening
        QTest::addColumn<QString>("typed");            // kKeep: leave the edit as it opened
        QTest::addColumn<QString>("file");             // empty: no file
        QTest::addColumn<QByteArray>("stored");
        // Leading and trailing spaces are dropped, display stops at a zero byte, a blank
        // description with no file is stored as spaces, a blank one with a file takes the file
        // name, and a long name is cut to 21 characters.
        QTest::newRow("change: leading spaces shown, dropped by OK")
            << false << QByteArray("  abcde              ") << "  abcde" << kKeep << "" << QByteArray("abcde");
        QTest::newRow("change: five letters between spaces") << false << QByteArray("old") << "old"
                                                             << "  abcde  "
                                                             << "" << QByteArray("abcde");
        QTest::newRow("change: shown up to a zero byte")
            << false << QByteArray("ab\0cd                ", 21) << "ab" << kKeep << "" << QByteArray("ab");
        QTest::newRow("change: emptied edit") << false << QByteArray("xyz") << "xyz"
                                              << ""
                                              << "" << QByteArray();
        QTest::newRow("change with file: leading spaces dropped")
            << false << QByteArray("   lead") << "   lead" << kKeep << "a.raw" << QByteArray("lead");
        QTest::newRow("change with file, empty description") << false << QByteArray("xyz") << "xyz"
                                                             << "  "
                                                             << "snd.raw" << QByteArray("snd.raw");
        QTest::newRow("add: five letters padded") << true << QByteArray() << ""
                                                  << "abcde"
                                                  << "a.raw" << QByteArray("abcde");
        QTest::newRow("add: long file name cut to 21")
            << true << QByteArray() << ""
            << ""
            << "a_very_long_sound_name.raw" << QByteArray("a_very_long_sound_nam");
    }
    void descriptionRules() {
        QFETCH(bool, add);
        QFETCH(QByteArray, storedBefore);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(QString, file);
        QFETCH(QByteArray, stored);
        TRig rig;
        rig.PutFragments(1);
        {
            // Writes storedBefore, padded with spaces to DESC_LEN, directly into slot 0's field;
            // an embedded zero byte stays in place.
            TBytes field(storedBefore.begin(), storedBefore.end());
            field.resize(DESC_LEN, ' ');
            std::copy(field.begin(), field.end(), DescriptionField(rig.image, 0).begin());
        }
        rig.main->UpdateMessList();
        const TMsgEntry entry = ReadMsgEntry(rig.image, 0);
        const TBytes data = Page(rig.image, HEADER_PAGES);
        // With no file the path is empty, so a change alters only the description.
        const QString path = file.isEmpty() ? QString() : Raw(file, TBytes(7, 0x80));

        QString opened;
        auto fill = [&](TAddMsg& D) {
            opened = D.Description->text();
            D.NameFile->setText(path);
            if (typed != kKeep) D.Description->setText(typed);
            D.BTN_OK->click();
        };
        // Adding puts the new fragment into slot 1, after the existing one.
        if (add)
            rig.Add(fill);
        else
            rig.Change(1, fill);

        QVERIFY(!rig.openAfter);
        QCOMPARE(opened, shown);
        const int slot = add ? 1 : 0;
        QCOMPARE(Desc(rig.image, slot), Padded(stored));
        QVERIFY(rig.main->ProjectModified);
        if (!add && file.isEmpty()) {  // the description alone: entry and data stay
            QCOMPARE(ReadMsgEntry(rig.image, 0), entry);
            QCOMPARE(Page(rig.image, HEADER_PAGES), data);
        }
        // The expected descriptions are ASCII, so Latin-1 matches what the grid shows.
        QCOMPARE(rig.main->Mess->Cell(1, slot + 1), QString::fromLatin1(stored).leftJustified(DESC_LEN));
    }

    void cyrillicDescription() {
        TRig rig;
        const QString file = Raw(QStringLiteral("ru.raw"), TBytes(3, 0x80));
        rig.Add(Enter(file, "RB_PCM_22050", false, QStringLiteral("Привет, мир")));
        QCOMPARE(rig.main->Mess->Cell(1, 1), QStringLiteral("Привет, мир").leftJustified(DESC_LEN));
        // The expected Windows-1251 bytes; for example, П (U+041F) is 0xC0 + 0x0F = 0xCF, and the
        // comma and space pass through unchanged.
        TBytes expected = Bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, ',', ' ', 0xEC, 0xE8, 0xF0});
        expected.resize(DESC_LEN, ' ');
        QCOMPARE(Desc(rig.image, 0), expected);
    }

    void cancelChangesNothing_data() {
        QTest::addColumn<bool>("add");
        QTest::addColumn<int>("how");  // 0 the button, 1 Esc, 2 the close button
        for (bool add : {true, false})
            for (int how : {0, 1, 2}) {
                static const char* names[] = {"Отмена", "Esc", "close"};
                QTest::addRow("%s, %s", add ? "add" : "change", names[how]) << add << how;
            }
    }
    void cancelChangesNothing() {
        QFETCH(bool, add);
        QFETCH(int, how);
        TRig rig;
        rig.PutFragments(2);
        // The stored free text differs from the text typed below, so the final check shows whether
        // the list was rebuilt from the image.
        StrToPaddedChars(FreeTextField(rig.image), "Stored");
        rig.main->UpdateMessList();
        rig.main->Copyright->setText(QStringLiteral("typed, not saved"));
        const TBytes before(rig.image.begin(), rig.image.end());
        const QString file = Raw(QStringLiteral("c.raw"), TBytes(100, 0x80));

        auto fill = [&](TAddMsg& D) {
            // Fills every field without clicking OK, then closes the dialog in the chosen way.
            Enter(file, "RB_ADPCM", true, QStringLiteral("new"), false)(D);
            if (how == 0) D.BTN_Cancel->click();
            if (how == 1) QTest::keyClick(D.Description, Qt::Key_Escape);
            if (how == 2) D.close();
        };
        if (add)
            rig.Add(fill);
        else
            rig.Change(2, fill);

        QVERIFY(rig.shown);
        QVERIFY(!rig.openAfter);
        QVERIFY(TBytes(rig.image.begin(), rig.image.end()) == before);
        QVERIFY(!rig.main->ProjectModified);
        QCOMPARE(rig.main->Mess->GridRowCount(), 3);
        // Cancelling keeps the selection: row 1 as opened in add mode, or the row chosen for the
        // change.
        QCOMPARE(rig.main->Mess->GridRow(), add ? 1 : 2);
        QCOMPARE(rig.main->Copyright->text(), QStringLiteral("Stored"));  // rebuilt from the image
    }

    void refusalsKeepTheDialogOpen_data() {
        QTest::addColumn<bool>("add");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warning");
        QTest::newRow("no file") << true << "none"
                                 << "Вы не указали файл со звуковыми данными!" << true;
        QTest::newRow("missing file") << true << "missing"
                                      << "Невозможно открыть файл!" << false;
        QTest::newRow("read-only file") << true << "readonly"
                                        << "Невозможно открыть файл!" << false;
        QTest::newRow("folder") << false << "folder"
                                << "Невозможно открыть файл!" << false;
        QTest::newRow("too large") << true << "large"
                                   << "Файл слишком велик!" << true;
        QTest::newRow("too large, change") << false << "large"
                                           << "Файл слишком велик!" << true;
        QTest::newRow("change to an empty file") << false << "empty"
                                                 << "Файл не содержит звуковых данных!" << true;
        QTest::newRow("change to one 16-bit byte") << false << "onebyte"
                                                   << "Файл не содержит звуковых данных!" << true;
        QTest::newRow("change past the last page") << false << "gap"
                                                   << "Неверный формат файла!" << false;
    }
    void refusalsKeepTheDialogOpen() {
        QFETCH(bool, add);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, warning);
        TRig rig;
        QString file;
        if (kind == "large") {
            // 4090 of the 4091 data pages used: 528 bytes are free.
            rig.PutFragments(2, 1);
            // Slot 1 now starts at HEADER_PAGES + 1 and spans 4089 pages, so 4090 of the 4091 data
            // pages are in use. The Add file of PAGE_SIZE + 1 bytes needs two pages; the change
            // file is 3 * PAGE_SIZE + 1 bytes.
            WriteMsgEntry(rig.image, 1, TMsgEntry::Make(HEADER_PAGES + 1, mfPCM22050, 4089 * PAGE_SIZE));
            file = Raw(QStringLiteral("big.raw"), TBytes(PAGE_SIZE + (add ? 1 : 2 * PAGE_SIZE + 1), 0x80));
        } else if (kind == "gap") {
            // Slot 1 of a directory made elsewhere lies at page 4000; 200 new pages would pass page 4095.
            rig.PutFragments(2, 1);
            WriteMsgEntry(rig.image, 1, TMsgEntry::Make(4000, mfPCM22050, 50 * PAGE_SIZE));
            file = Raw(QStringLiteral("gap.raw"), TBytes(200 * PAGE_SIZE, 0x80));
        } else {
            rig.PutFragments(2, 1);
            if (kind == "missing") file = dir_.filePath(QStringLiteral("nothing.raw"));
            // A folder path, which is expected to get the same refusal as a missing file.
            if (kind == "folder") file = dir_.path();
            if (kind == "empty") file = Raw(QStringLiteral("empty.raw"), {});
            if (kind == "onebyte") file = Raw(QStringLiteral("one.raw"), Bytes({0x12}));
            if (kind == "readonly") {
                file = Raw(QStringLiteral("ro.raw"), TBytes(10, 0x80));
                // Read permissions only, which the test expects to get the same refusal as a
                // missing file.
                QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
            }
        }
        rig.main->UpdateMessList();
        rig.main->ProjectModified = false;
        const TBytes before(rig.image.begin(), rig.image.end());
        // One byte read as 16-bit forms no whole sample, which is why this row expects "no sound
        // data".
        const bool wide = kind == "onebyte";
        const char* format = kind == "onebyte" ? "RB_PCM_11025" : "RB_ADPCM";
        if (kind == "large" || kind == "gap") format = "RB_PCM_22050";

        bool kept = false;
        auto fill = [&](TAddMsg& D) {
            Enter(file, format, wide, QStringLiteral("desc"))(D);
            QVERIFY(D.isVisible());
            // True only when the refusal has left the file name, description, format and width
            // exactly as entered.
            kept = D.NameFile->text() == file && D.Description->text() == QStringLiteral("desc") &&
                   D.findChild<QRadioButton*>(QString::fromLatin1(format))->isChecked() &&
                   (wide ? D.RB_16bit : D.RB_8bit)->isChecked();
        };
        if (add)
            rig.Add(fill);
        else
            rig.Change(2, fill);

        // The dialog was still open after OK, and Run then cancelled it.
        QVERIFY(rig.openAfter);
        QVERIFY(kept);
        QCOMPARE(rig.p.boxes->Texts(), QStringList{text});
        QCOMPARE(rig.p.boxes->shown[0].caption, QStringLiteral("Vorlak"));
        QVERIFY(rig.p.boxes->shown[0].buttons == TMsgButtons::Ok);
        QVERIFY(rig.p.boxes->shown[0].icon == (warning ? TMsgIcon::Warning : TMsgIcon::Error));
        QVERIFY(TBytes(rig.image.begin(), rig.image.end()) == before);
        QVERIFY(!rig.main->ProjectModified);
        QCOMPARE(rig.main->Mess->GridRowCount(), 3);
        QCOMPARE(rig.main->Mess->GridRow(), add ? 1 : 2);
    }

    void refusalCorrectedThenAccepted() {
        TRig rig;
        rig.PutFragments(1);
        const QString file = Raw(QStringLiteral("good.raw"), TBytes(5, 0x80));
        rig.Add([&](TAddMsg& D) {
            // The first OK names a file that does not exist and is refused while the dialog stays
            // open. The name is then corrected, and the second OK is accepted.
            Enter(dir_.filePath(QStringLiteral("typo.raw")))(D);
            QVERIFY(D.isVisible());
            D.NameFile->setText(file);
            D.BTN_OK->click();
        });
        QVERIFY(!rig.openAfter);
        QCOMPARE(rig.p.boxes->Texts(), QStringList{QStringLiteral("Невозможно открыть файл!")});
        // The new fragment sits in slot 1, right after slot 0's single page.
        QCOMPARE(ReadMsgEntry(rig.image, 1), TMsgEntry::Make(HEADER_PAGES + 1, mfPCM22050, 5));
        QCOMPARE(rig.main->Mess->GridRowCount(), 3);
        QCOMPARE(rig.main->Mess->GridRow(), 2);
    }
};

// Provides main, which creates the QApplication the widgets need and runs every private slot as a
// test.
QTEST_MAIN(TestAddMsg)
#include "tst_addmsg.moc"
