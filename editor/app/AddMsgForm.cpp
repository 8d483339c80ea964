/*
 * Builds the modal dialog that adds a sound fragment to the main window's chip image or changes
 * one, and carries out its OK command against the main window's state. The constructor lays the
 * widgets out at fixed pixel positions and picks a font, then FormCreate fills in the description
 * in change mode. OK either changes only the description (change mode, no file named) or opens the
 * sound file, checks the import and runs it, and in add mode grows the list by a row and selects
 * that row. ExecAddMsg publishes the dialog through AddMsg while it runs and rebuilds the main
 * list afterwards.
 */
#include "editor/app/AddMsgForm.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "editor/app/MainForm.h"
#include "editor/app/Messages.h"

namespace vorlak {

TAddMsg* AddMsg = nullptr;

namespace {

// Radio buttons that share a parent exclude each other, so the three format buttons form one group
// inside GroupBox1. The parent owns and frees each button.
QRadioButton* MakeRadio(QWidget* Parent, const char* Name, const QString& Text, QRect Geometry) {
    auto* button = new QRadioButton(Text, Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setGeometry(Geometry);
    return button;
}

}  // namespace

TAddMsg::TAddMsg(TMain& Main) : QDialog(&Main), main_(Main) {
    setObjectName(QStringLiteral("AddMsg"));
    setWindowTitle(QStringLiteral("Добавить звуковой фрагмент"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(443, 155);
    // The form's font is "MS Sans Serif" at 11 pixels, as in the main window. Where it is missing,
    // a condensed sans serif keeps the captions inside the form's narrow buttons.
    // The family is picked from the installed ones by name: font substitution would otherwise
    // take any alias for the first name.
    QFont font = Main.font();
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                                  QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")}) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(11);
    setFont(font);

    GroupBox1 = new QGroupBox(QStringLiteral("Имя звукового файла"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 209, 137);

    RB_PCM_22050 = MakeRadio(GroupBox1, "RB_PCM_22050", QStringLiteral("PCM 22050 Hz"), {16, 56, 97, 17});
    RB_ADPCM = MakeRadio(GroupBox1, "RB_ADPCM", QStringLiteral("ADPCM 11025 Hz"), {16, 104, 113, 17});
    RB_PCM_11025 = MakeRadio(GroupBox1, "RB_PCM_11025", QStringLiteral("PCM 11025 Hz"), {16, 80, 97, 17});
    // These defaults match the fall-through results of CheckedFormat and CheckedWidth.
    RB_PCM_22050->setChecked(true);

    NameFile = new QLineEdit(GroupBox1);
    NameFile->setObjectName(QStringLiteral("NameFile"));
    NameFile->setGeometry(8, 24, 185, 21);
    // The browse icon sits inside the line edit's right end, and triggering it runs
    // NameFileBrowseClick.
    nameFileBrowse = NameFile->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    nameFileBrowse->setObjectName(QStringLiteral("NameFileBrowse"));
    connect(nameFileBrowse, &QAction::triggered, this, &TAddMsg::NameFileBrowseClick);

    Bevel1 = new QFrame(GroupBox1);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(128, 48, 9, 81);
    Bevel1->setFrameShape(QFrame::VLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    // The width buttons lie in a panel of their own, so they exclude only each other.
    Panel1 = new QWidget(GroupBox1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(137, 48, 65, 57);
    RB_8bit = MakeRadio(Panel1, "RB_8bit", QStringLiteral("8 бит"), {8, 8, 57, 17});
    RB_16bit = MakeRadio(Panel1, "RB_16bit", QStringLiteral("16 бит"), {8, 32, 57, 17});
    RB_8bit->setChecked(true);

    GroupBox2 = new QGroupBox(QStringLiteral("Описание"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(224, 8, 209, 65);

    Description = new QLineEdit(GroupBox2);
    Description->setObjectName(QStringLiteral("Description"));
    Description->setGeometry(24, 26, 161, 21);
    Description->setMaxLength(DESC_LEN);

    BTN_OK = new QPushButton(QStringLiteral("&OK"), this);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_OK->setGeometry(248, 112, 75, 25);
    BTN_OK->setDefault(true);
    connect(BTN_OK, &QPushButton::clicked, this, &TAddMsg::BTN_OKClick);

    // Esc reaches QDialog::reject, which is what this button does too.
    BTN_Cancel = new QPushButton(QStringLiteral("&Отмена"), this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    BTN_Cancel->setGeometry(344, 112, 75, 25);
    connect(BTN_Cancel, &QPushButton::clicked, this, &TAddMsg::BTN_CancelClick);

    // Tab moves through the format buttons, the file name, the widths, the description, OK and
    // Cancel. Focus starts on PCM 22050.
    setTabOrder(RB_PCM_22050, RB_ADPCM);
    setTabOrder(RB_ADPCM, RB_PCM_11025);
    setTabOrder(RB_PCM_11025, NameFile);
    setTabOrder(NameFile, RB_8bit);
    setTabOrder(RB_8bit, RB_16bit);
    setTabOrder(RB_16bit, Description);
    setTabOrder(Description, BTN_OK);
    setTabOrder(BTN_OK, BTN_Cancel);
    RB_PCM_22050->setFocus();

    // This runs last because it writes into Description, which must exist by then.
    FormCreate();
}

// In change mode this shows the selected fragment's current description, trimmed. Grid row 0 is
// the header, so row 3 maps to slot 2. Add mode, or a row outside the slots, leaves the field
// empty.
void TAddMsg::FormCreate() {
    if (main_.AddMode) return;
    const int slot = main_.Mess->GridRow() - 1;
    if (slot < 0 || slot >= MSG_SLOTS) return;
    Description->setText(QString::fromStdString(CharsUpToZeroTrimmed(DescriptionField(*main_.FlashImage, slot))));
}

// ADPCM is tested first, then PCM 11025. Any other state gives PCM 22050.
TMsgFormat TAddMsg::CheckedFormat() const {
    if (RB_ADPCM->isChecked()) return mfADPCM11025;
    if (RB_PCM_11025->isChecked()) return mfPCM11025;
    return mfPCM22050;
}

TSampleWidth TAddMsg::CheckedWidth() const { return RB_8bit->isChecked() ? TSampleWidth::Bits8 : TSampleWidth::Bits16; }

// ImportMessage turns the outcome into a text and an icon, shown over this dialog with an OK
// button.
void TAddMsg::ShowResult(const TImportResult& Result) {
    const TMessage message = ImportMessage(Result);
    main_.platform.boxes->Show(this, message.text, APP_TITLE, TMsgButtons::Ok, message.icon);
}

void TAddMsg::BTN_OKClick() {
    TFlashImage& image = *main_.FlashImage;
    const QString name = NameFile->text();
    const std::string text = Description->text().toStdString();

    // Without a file, add mode reports NoFile and keeps the dialog open. In change mode a refused
    // ChangeDescription also keeps it open and marks nothing modified.
    if (name.isEmpty()) {
        if (main_.AddMode) {
            ShowResult({TImportOutcome::NoFile, {}});
            return;
        }
        if (!ChangeDescription(image, main_.Mess->GridRow() - 1, text)) return;
        main_.ProjectModified = true;
        accept();
        return;
    }

    TImportRequest request;
    request.addMode = main_.AddMode;
    request.format = CheckedFormat();
    request.width = CheckedWidth();
    // The request's description is built from both the typed text and the file name without its
    // directory.
    request.description = ImportDescription(text, QFileInfo(name).fileName().toStdString());

    // encodeName gives the name in the file system's local encoding. A file that cannot be opened
    // leaves the dialog open.
    std::unique_ptr<SoundReader> in = OpenSoundFile(QFile::encodeName(name).toStdString());
    if (!in) {
        ShowResult({TImportOutcome::CannotOpen, {}});
        return;
    }

    // The new fragment goes into the slot behind the last listed one: the row appended below, or
    // row 1 of an empty list.
    const bool appendRow = main_.AddMode && !ListIsEmpty(image);
    // With three fragments listed, the grid holds four rows, so the new slot is 3. Otherwise the
    // slot is the selected row less the header row.
    request.slot = (appendRow ? main_.Mess->GridRowCount() : main_.Mess->GridRow()) - 1;

    // RunImport is reached only when CheckImport accepts the request. Both calls read from the
    // same open reader.
    TImportResult result = CheckImport(image, request, *in);
    if (result.Ok()) result = RunImport(image, request, *in);
    // Closes the sound file before any message box appears.
    in.reset();
    if (!result.Ok()) {
        ShowResult(result);
        return;
    }

    // The grid grows by one and selects the new last row: for example, 4 rows become 5 and row 4
    // is selected.
    if (appendRow) {
        main_.Mess->SetGridRowCount(main_.Mess->GridRowCount() + 1);
        main_.Mess->SetGridRow(main_.Mess->GridRowCount() - 1);
    }
    main_.ProjectModified = true;
    accept();
}

// Closes without touching the image or ProjectModified.
void TAddMsg::BTN_CancelClick() { reject(); }

// The file dialog opens in the folder of the name already typed, if there is one. Only an accepted
// dialog replaces that name.
void TAddMsg::NameFileBrowseClick() {
    TFileDialog dialog;
    dialog.kind = TFileDialog::TKind::Open;
    dialog.title = QStringLiteral("Открытие файла");
    dialog.filter = RAW_FILTER;
    dialog.fileName = NameFile->text();
    if (!dialog.fileName.isEmpty()) dialog.directory = QFileInfo(dialog.fileName).absolutePath();
    if (main_.platform.dialogs->Execute(this, dialog)) NameFile->setText(dialog.fileName);
}

// The inner block destroys the dialog before the list is rebuilt, so AddMsg is already null when
// UpdateMessList runs.
void ExecAddMsg(TMain& Main) {
    {
        TAddMsg dialog(Main);
        AddMsg = &dialog;
        dialog.exec();
        AddMsg = nullptr;
    }
    Main.UpdateMessList();
}

}  // namespace vorlak
