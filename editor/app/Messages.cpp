/*
 * Turns the outcomes of file commands and sound imports into the texts the editor shows.
 * FileResultText gives each file status its message, passing the run time's read and disk errors
 * and any system error text through GeneralErrorText. ImportMessage pairs each import outcome with
 * a text and an icon, and for a file error it reuses FileResultText on the result's file part. A
 * success yields an empty text from both.
 */
#include "editor/app/Messages.h"

namespace vorlak {

namespace {

const QString kCannotOpen = QStringLiteral("Невозможно открыть файл!");
const QString kCannotCreate = QStringLiteral("Невозможно создать файл!");
const QString kBadFormat = QStringLiteral("Неверный формат файла!");
const QString kNoFile = QStringLiteral("Вы не указали файл со звуковыми данными!");
const QString kTooLarge = QStringLiteral("Файл слишком велик!");
const QString kNoSoundData = QStringLiteral("Файл не содержит звуковых данных!");
// The run time's own texts of two file errors.
const QString kReadBeyondEnd = QStringLiteral("Read beyond end of file");
const QString kDiskFull = QStringLiteral("Disk full");
// For a failure that came without a text of its own.
const QString kIoError = QStringLiteral("I/O error");

// The general error report's text: the error's text and a full stop where it has none.
QString GeneralErrorText(const QString& Error) {
    // An empty system error falls back to "I/O error". For example, "Disk full" becomes "Disk
    // full." and a text already ending in a full stop stays as it is.
    const QString text = Error.isEmpty() ? kIoError : Error;
    return text.endsWith(u'.') ? text : text + u'.';
}

}  // namespace

QString FileResultText(const TFileResult& Result) {
    switch (Result.status) {
        case TFileStatus::Ok:
            // A successful command has no report, so its text is empty.
            return {};
        case TFileStatus::CannotOpen:
            return kCannotOpen;
        case TFileStatus::CannotCreate:
            return kCannotCreate;
        case TFileStatus::BadFormat:
            return kBadFormat;
        case TFileStatus::ReadBeyondEnd:
            return GeneralErrorText(kReadBeyondEnd);
        case TFileStatus::DiskFull:
            return GeneralErrorText(kDiskFull);
        case TFileStatus::IoError:
            // The system's own text is used here, so its wording and language depend on the
            // platform.
            return GeneralErrorText(QString::fromStdString(Result.systemError));
    }
    // Reached only by a status value outside the named cases, which gets an empty text.
    return {};
}

TMessage ImportMessage(const TImportResult& Result) {
    switch (Result.outcome) {
        case TImportOutcome::Done:
            return {};
        case TImportOutcome::NoFile:
            return {kNoFile, TMsgIcon::Warning};
        case TImportOutcome::CannotOpen:
            return {kCannotOpen, TMsgIcon::Error};
        case TImportOutcome::TooLarge:
            return {kTooLarge, TMsgIcon::Warning};
        case TImportOutcome::NoSoundData:
            return {kNoSoundData, TMsgIcon::Warning};
        // A bad layout shares the bad-format text and takes the error icon.
        case TImportOutcome::BadLayout:
            return {kBadFormat, TMsgIcon::Error};
        case TImportOutcome::FileError:
            // The report keeps the file error's own text, so a failed read in an import reads the
            // same as in a file command.
            return {FileResultText(Result.file), TMsgIcon::Error};
    }
    return {};
}

}  // namespace vorlak
