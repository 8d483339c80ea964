#pragma once
// The texts the programmer's window shows for the outcomes its core reports.
#include <QString>

#include "programmer/core/JobFile.h"

namespace kemrup {

// The error box of a Write whose input was refused, for the file name as
// entered: the application's general error report of a file that cannot be
// opened, with the file's full name and the reason, ending in a full stop.
QString JobInputRefusedText(const QString& FileName, const JobFileRefusal& Refusal);

}  // namespace kemrup
