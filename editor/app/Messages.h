#pragma once
// The texts the editor's windows show for the outcomes its core reports: the one table of them.

#include <QString>

#include "editor/app/Platform.h"
#include "editor/core/Import.h"
#include "editor/core/SafeFile.h"

namespace vorlak {

struct TMessage {
    QString text;
    TMsgIcon icon = TMsgIcon::Error;
};

// The report of a failed file command (shown with the error icon). Errors once the file was open
// are the application's general error report: the run time's text of the error and a full stop.
// Empty for Ok.
QString FileResultText(const TFileResult& Result);

// The add/change dialog's report of an import that did not finish; an empty text for Done.
TMessage ImportMessage(const TImportResult& Result);

}  // namespace vorlak
