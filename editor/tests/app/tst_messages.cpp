// The texts and icons the windows show for the core's outcomes, above all the ones no window test
// can bring about with a real file (a full disk, a read error of the sound file).

#include <QTest>

#include "editor/app/Messages.h"

using namespace vorlak;

// The three enums are registered as metatypes so that QTest::addColumn and QFETCH can carry them
// as data columns.
Q_DECLARE_METATYPE(vorlak::TFileStatus)
Q_DECLARE_METATYPE(vorlak::TImportOutcome)
Q_DECLARE_METATYPE(vorlak::TMsgIcon)

class TstMessages : public QObject {
    Q_OBJECT

  private slots:
    // Each row pairs a file status and the system's error text with the expected message text.
    // System texts are shown with a full stop added when they lack one, and fixed texts stand for
    // the other statuses.
    void fileResults_data() {
        QTest::addColumn<TFileStatus>("status");
        QTest::addColumn<QString>("systemError");
        QTest::addColumn<QString>("text");
        // A success with no system text expects an empty string, so Ok yields no message.
        QTest::newRow("ok") << TFileStatus::Ok << ""
                            << "";
        QTest::newRow("cannot open") << TFileStatus::CannotOpen << "" << QStringLiteral("Невозможно открыть файл!");
        QTest::newRow("cannot create") << TFileStatus::CannotCreate << "" << QStringLiteral("Невозможно создать файл!");
        QTest::newRow("bad format") << TFileStatus::BadFormat << "" << QStringLiteral("Неверный формат файла!");
        QTest::newRow("read beyond end") << TFileStatus::ReadBeyondEnd << ""
                                         << "Read beyond end of file.";
        // Disk full expects its own fixed text even though a system text is given, so the system
        // text is not used for this status.
        QTest::newRow("disk full") << TFileStatus::DiskFull << "No space left on device"
                                   << "Disk full.";
        QTest::newRow("system error") << TFileStatus::IoError << "File too large"
                                      << "File too large.";
        // A system text that already ends in a full stop is not given a second one.
        QTest::newRow("system error, own full stop") << TFileStatus::IoError << "Access denied."
                                                     << "Access denied.";
        QTest::newRow("system error, localized")
            << TFileStatus::IoError << QStringLiteral("Ошибка ввода/вывода") << QStringLiteral("Ошибка ввода/вывода.");
        // With an empty system text, IoError falls back to its generic text instead of showing
        // just a full stop.
        QTest::newRow("error without text") << TFileStatus::IoError << ""
                                            << "I/O error.";
    }
    void fileResults() {
        QFETCH(TFileStatus, status);
        QFETCH(QString, systemError);
        QFETCH(QString, text);
        // The row's QString is turned into a std::string with toStdString, which encodes UTF-8, so
        // the localized row reaches the core as UTF-8 and must come back unchanged.
        QCOMPARE(FileResultText(TFileResult::Failure(status, systemError.toStdString())), text);
    }

    // Each row pairs an import outcome with its text and its icon. fileStatus only shapes the text
    // for FileError rows, where the message is built from the file result as in fileResults; the
    // other rows pass Ok.
    void importResults_data() {
        QTest::addColumn<TImportOutcome>("outcome");
        QTest::addColumn<TFileStatus>("fileStatus");
        QTest::addColumn<QString>("text");
        QTest::addColumn<TMsgIcon>("icon");
        QTest::newRow("no file") << TImportOutcome::NoFile << TFileStatus::Ok
                                 << QStringLiteral("Вы не указали файл со звуковыми данными!") << TMsgIcon::Warning;
        QTest::newRow("cannot open") << TImportOutcome::CannotOpen << TFileStatus::Ok
                                     << QStringLiteral("Невозможно открыть файл!") << TMsgIcon::Error;
        QTest::newRow("too large") << TImportOutcome::TooLarge << TFileStatus::Ok
                                   << QStringLiteral("Файл слишком велик!") << TMsgIcon::Warning;
        QTest::newRow("no sound data") << TImportOutcome::NoSoundData << TFileStatus::Ok
                                       << QStringLiteral("Файл не содержит звуковых данных!") << TMsgIcon::Warning;
        QTest::newRow("bad layout") << TImportOutcome::BadLayout << TFileStatus::Ok
                                    << QStringLiteral("Неверный формат файла!") << TMsgIcon::Error;
        // The expected text is the system text supplied in importResults with a full stop added.
        QTest::newRow("read error") << TImportOutcome::FileError << TFileStatus::IoError << "Input/output error."
                                    << TMsgIcon::Error;
        QTest::newRow("file ends early") << TImportOutcome::FileError << TFileStatus::ReadBeyondEnd
                                         << "Read beyond end of file." << TMsgIcon::Error;
    }
    void importResults() {
        QFETCH(TImportOutcome, outcome);
        QFETCH(TFileStatus, fileStatus);
        QFETCH(QString, text);
        QFETCH(TMsgIcon, icon);
        // Only IoError rows get a system error text. ReadBeyondEnd gets an empty one, so its fixed
        // text is the one compared.
        const std::string error = fileStatus == TFileStatus::IoError ? "Input/output error" : "";
        // ImportMessage takes a braced pair of the outcome and a file result built the same way as
        // in fileResults.
        const TMessage message = ImportMessage({outcome, TFileResult::Failure(fileStatus, error)});
        QCOMPARE(message.text, text);
        QCOMPARE(message.icon, icon);
    }

    // A value-initialized argument, with default outcome and default file result, must give a
    // message with empty text.
    void nothingForAFinishedImport() { QVERIFY(ImportMessage({}).text.isEmpty()); }
};

// No QApplication is created, since only strings and enum values are compared.
QTEST_APPLESS_MAIN(TstMessages)
#include "tst_messages.moc"
