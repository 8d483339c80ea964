/*
 * Builds the error-box text for a refused job input file. ReasonText turns the refusal's problem
 * into a sentence, and for SystemError it uses the standard generic-category message for
 * errorCode. JobInputRefusedText puts that sentence after the file's absolute path.
 */
#include "programmer/app/Messages.h"

#include <QDir>
#include <QFileInfo>
#include <system_error>

namespace kemrup {

namespace {

// The three fixed problems have their own sentences; SystemError and any other value fall out of
// the switch to the errno message, so ENOENT gives "No such file or directory".
QString ReasonText(const JobFileRefusal& Refusal) {
    switch (Refusal.problem) {
        case JobFileProblem::NotRegular:
            return QStringLiteral("Not a regular file");
        case JobFileProblem::Changed:
            return QStringLiteral("The file changed while it was read");
        case JobFileProblem::InUse:
            return QStringLiteral("The process cannot access the file because it is being used by another process");
        case JobFileProblem::SystemError:
            break;
    }
    return QString::fromStdString(std::generic_category().message(Refusal.errorCode));
}

}  // namespace

// The entered name is made absolute against the current directory and shown with native
// separators, so a bare "a.bin" appears with its full folder.
QString JobInputRefusedText(const QString& FileName, const JobFileRefusal& Refusal) {
    QString text = QStringLiteral("Cannot open file \"%1\". %2")
                       .arg(QDir::toNativeSeparators(QFileInfo(FileName).absoluteFilePath()), ReasonText(Refusal));
    // The application's error box ends a message with a full stop.
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

}  // namespace kemrup
