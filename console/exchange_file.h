// Exchange files of the address-book page: computers (name, address, port, user name, password,
// comment) as CSV, as a JSON array, or as a JSON document with "version", "format" and
// "computers" under the ".kab" ending. They carry no groups or settings and are not address-book
// files. Files read here come from anywhere: every value is checked on the way in.

#ifndef CONSOLE_EXCHANGE_FILE_H
#define CONSOLE_EXCHANGE_FILE_H

#include "proto/address_book.pb.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace console {

enum class ExchangeFormat
{
    CSV,
    JSON,
    ADDRESS_BOOK
};

// The kind by the file name's ending (".csv", ".json", ".kab", any case); nothing otherwise.
std::optional<ExchangeFormat> exchangeFormatOf(const QString& file_path);

bool saveComputersToFile(const QList<proto::address_book::Computer>& computers,
                         const QString& file_path, ExchangeFormat format, QString* error);

// Appends the computers of the file, in file order. Imported computers get the session type
// of a new computer (desktop manage), so that double-clicking them opens something.
bool loadComputersFromFile(const QString& file_path, ExchangeFormat format,
                           QList<proto::address_book::Computer>* computers, QString* error);

// The same readers over bytes already in memory.
bool parseCsvComputers(const QByteArray& bytes, QList<proto::address_book::Computer>* computers,
                       QString* error);
bool parseJsonComputers(const QByteArray& bytes, ExchangeFormat format,
                        QList<proto::address_book::Computer>* computers, QString* error);

QStringList splitCsvLine(const QString& line);
QString escapeCsvField(const QString& field);

} // namespace console

#endif // CONSOLE_EXCHANGE_FILE_H
