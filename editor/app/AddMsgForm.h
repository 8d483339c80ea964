#pragma once
// The add/change dialog: the operator names a raw sound file, its sample width, the stored format
// and a description; OK imports the file into the chip image (add mode: behind the last listed
// fragment; change mode: in place of the fragment of the list's selected row) or, in change mode
// without a file, changes the description alone.

#include <QDialog>

#include "editor/core/Import.h"

class QAction;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace vorlak {

// The most fragments that Add accepts; the directory's hundredth slot is left to files made elsewhere.
constexpr int MAX_MSGS = 99;

class TMain;

class TAddMsg : public QDialog {
    Q_OBJECT
  public:
    // Works on Main's state directly: its AddMode, its image, the list's selected row (which names the
    // slot and which add mode moves to the new row) and ProjectModified.
    explicit TAddMsg(TMain& Main);

    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    QLineEdit* Description;
    QPushButton* BTN_OK;
    QPushButton* BTN_Cancel;
    QRadioButton* RB_PCM_22050;
    QRadioButton* RB_ADPCM;
    QRadioButton* RB_PCM_11025;
    QLineEdit* NameFile;  // the file name, typed or chosen with the browse button at its right end
    QFrame* Bevel1;
    QWidget* Panel1;
    QRadioButton* RB_8bit;
    QRadioButton* RB_16bit;

    QAction* nameFileBrowse;  // the browse button of NameFile

  private slots:
    void FormCreate();
    void BTN_OKClick();
    void BTN_CancelClick();
    void NameFileBrowseClick();

  private:
    TMsgFormat CheckedFormat() const;
    TSampleWidth CheckedWidth() const;
    void ShowResult(const TImportResult& Result);

    TMain& main_;
};

// The dialog while one of the two commands shows it; nullptr otherwise.
extern TAddMsg* AddMsg;

// The common part of Add and Change, once the command has set Main.AddMode: creates the dialog,
// shows it modally, frees it and rebuilds the list (also after Cancel).
void ExecAddMsg(TMain& Main);

}  // namespace vorlak
