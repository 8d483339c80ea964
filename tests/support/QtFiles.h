#pragma once
// For the Qt tests of both programs: a file's bytes read and written whole.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

namespace test_support {

// The file's bytes; empty when it cannot be opened.
inline QByteArray ReadFile(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the file Path (or empties it) holding Data; true when all of Data was written.
[[nodiscard]] inline bool WriteFile(const QString& Path, const QByteArray& Data) {
    QFile f(Path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Data) == Data.size();
}

// WriteFile for a test's own fixture files: the running test fails when the file cannot be written.
inline void PutFile(const QString& Path, const QByteArray& Data) { QVERIFY2(WriteFile(Path, Data), qPrintable(Path)); }

}  // namespace test_support
