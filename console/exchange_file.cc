#include "console/exchange_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringConverter>
#include <QTextStream>

namespace console {

namespace {

constexpr char kFormatMarker[] = "Kelto Address Book";
// The marker of the exchange documents of an earlier address-book export, still accepted.
constexpr char kLegacyFormatMarker[] = "Kelto Address Book Export";

QString tr(const char* text)
{
    return QCoreApplication::translate("console::ExchangeFile", text);
}

QString quoted(const std::string& text)
{
    return QLatin1Char('"') + escapeCsvField(QString::fromStdString(text)) + QLatin1Char('"');
}

QJsonArray computersToJson(const QList<proto::address_book::Computer>& computers)
{
    QJsonArray array;
    for (const auto& computer : computers)
    {
        QJsonObject object;
        object.insert(QStringLiteral("name"), QString::fromStdString(computer.name()));
        object.insert(QStringLiteral("address"), QString::fromStdString(computer.address()));
        object.insert(QStringLiteral("port"), static_cast<qint64>(computer.port()));
        object.insert(QStringLiteral("username"), QString::fromStdString(computer.username()));
        // Passwords never leave the book through an exchange file.
        object.insert(QStringLiteral("password"), QString());
        object.insert(QStringLiteral("comment"), QString::fromStdString(computer.comment()));
        array.append(object);
    }
    return array;
}

uint32_t portOf(const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    return ok ? port : 0;
}

proto::address_book::Computer newImportedComputer()
{
    proto::address_book::Computer computer;
    computer.set_session_type(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
    return computer;
}

} // namespace

std::optional<ExchangeFormat> exchangeFormatOf(const QString& file_path)
{
    const QString lower = file_path.toLower();
    if (lower.endsWith(QStringLiteral(".csv")))
        return ExchangeFormat::CSV;
    if (lower.endsWith(QStringLiteral(".json")))
        return ExchangeFormat::JSON;
    if (lower.endsWith(QStringLiteral(".kab")))
        return ExchangeFormat::ADDRESS_BOOK;
    return std::nullopt;
}

QString escapeCsvField(const QString& field)
{
    QString escaped = field;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return escaped;
}

QStringList splitCsvLine(const QString& line)
{
    QStringList fields;
    QString current;
    bool in_quotes = false;
    for (qsizetype i = 0; i < line.size(); ++i)
    {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"'))
        {
            if (in_quotes && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"'))
            {
                current.append(QLatin1Char('"'));
                ++i;
            }
            else
            {
                in_quotes = !in_quotes;
            }
        }
        else if (c == QLatin1Char(',') && !in_quotes)
        {
            fields.append(current);
            current.clear();
        }
        else
        {
            current.append(c);
        }
    }
    fields.append(current);
    return fields;
}

bool saveComputersToFile(const QList<proto::address_book::Computer>& computers,
                         const QString& file_path, ExchangeFormat format, QString* error)
{
    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    {
        if (error)
            *error = tr("Cannot open file for writing: %1").arg(file.errorString());
        return false;
    }

    QByteArray bytes;
    if (format == ExchangeFormat::CSV)
    {
        QString text = QStringLiteral("\xFEFF") + QStringLiteral("Name,Address,Port,Username,Password,Comment\n");
        for (const auto& computer : computers)
        {
            text += quoted(computer.name()) + QLatin1Char(',') + quoted(computer.address()) +
                    QLatin1Char(',') + QString::number(computer.port()) + QLatin1Char(',') +
                    quoted(computer.username()) + QStringLiteral(",\"\",") + quoted(computer.comment()) +
                    QLatin1Char('\n');
        }
        bytes = text.toUtf8();
    }
    else if (format == ExchangeFormat::JSON)
    {
        bytes = QJsonDocument(computersToJson(computers)).toJson(QJsonDocument::Indented);
    }
    else
    {
        QJsonObject root;
        root.insert(QStringLiteral("version"), QStringLiteral("1.0"));
        root.insert(QStringLiteral("format"), QString::fromLatin1(kFormatMarker));
        root.insert(QStringLiteral("computers"), computersToJson(computers));
        bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    }

    // A full disk or a vanished target must not be reported as a successful export.
    if (file.write(bytes) != bytes.size() || !file.flush())
    {
        if (error)
            *error = tr("Cannot write file: %1").arg(file.errorString());
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
    {
        if (error)
            *error = tr("Cannot write file: %1").arg(file.errorString());
        return false;
    }
    return true;
}

bool parseCsvComputers(const QByteArray& bytes, QList<proto::address_book::Computer>* computers,
                       QString* error)
{
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
    {
        if (error)
            *error = tr("CSV file is empty");
        return false;
    }

    const QString header = lines.takeFirst().toLower();
    enum class Layout { DEVICE_CODE, ALIAS, OTHER_EXPORT, OWN } layout = Layout::OWN;
    if (header.contains(QStringLiteral("deviceid")) || header.contains(QStringLiteral("设备码")))
        layout = Layout::DEVICE_CODE;
    else if (header.contains(QStringLiteral("alias")) && header.contains(QStringLiteral("id")))
        layout = Layout::ALIAS;
    else if (header.contains(QStringLiteral("your alias")) ||
             (header.contains(QStringLiteral("id")) && header.contains(QStringLiteral("password")) &&
              !header.contains(QStringLiteral("name"))))
        layout = Layout::OTHER_EXPORT;

    for (const QString& line : lines)
    {
        QStringList fields = splitCsvLine(line);
        for (QString& field : fields)
            field = field.trimmed();

        proto::address_book::Computer computer = newImportedComputer();
        auto field = [&fields](int index) { return index < fields.size() ? fields.at(index) : QString(); };
        if (layout == Layout::OWN)
        {
            computer.set_name(field(0).toStdString());
            computer.set_address(field(1).toStdString());
            computer.set_port(portOf(field(2)));
            computer.set_username(field(3).toStdString());
            computer.set_password(field(4).toStdString());
            computer.set_comment(field(5).toStdString());
        }
        else if (fields.size() >= 2)
        {
            const bool device_code = layout == Layout::DEVICE_CODE;
            computer.set_name((device_code ? fields.at(1) : fields.at(0)).toStdString());
            computer.set_address((device_code ? fields.at(0) : fields.at(1)).toStdString());
        }
        computers->append(computer);
    }
    return true;
}

bool parseJsonComputers(const QByteArray& bytes, ExchangeFormat format,
                        QList<proto::address_book::Computer>* computers, QString* error)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    QJsonArray array;
    if (document.isArray())
    {
        array = document.array();
    }
    else if (document.isObject())
    {
        const QJsonObject object = document.object();
        if (format == ExchangeFormat::ADDRESS_BOOK && object.contains(QStringLiteral("format")))
        {
            const QString marker = object.value(QStringLiteral("format")).toString();
            if (marker != QLatin1String(kFormatMarker) && marker != QLatin1String(kLegacyFormatMarker))
            {
                if (error)
                    *error = tr("Unsupported address book format");
                return false;
            }
        }
        array = object.value(QStringLiteral("computers")).toArray();
    }
    else
    {
        if (error)
            *error = tr("Invalid JSON format");
        return false;
    }

    for (const QJsonValue& value : array)
    {
        if (!value.isObject())
            continue;
        const QJsonObject object = value.toObject();
        proto::address_book::Computer computer = newImportedComputer();
        computer.set_name(object.value(QStringLiteral("name")).toString().toStdString());
        computer.set_address(object.value(QStringLiteral("address")).toString().toStdString());
        computer.set_username(object.value(QStringLiteral("username")).toString().toStdString());
        computer.set_password(object.value(QStringLiteral("password")).toString().toStdString());
        computer.set_comment(object.value(QStringLiteral("comment")).toString().toStdString());
        const QJsonValue port = object.value(QStringLiteral("port"));
        if (port.isDouble())
        {
            const double number = port.toDouble();
            computer.set_port((number >= 0 && number <= 4294967295.0) ? static_cast<uint32_t>(number) : 0);
        }
        else if (port.isString())
        {
            computer.set_port(portOf(port.toString()));
        }
        computers->append(computer);
    }
    return true;
}

bool loadComputersFromFile(const QString& file_path, ExchangeFormat format,
                           QList<proto::address_book::Computer>* computers, QString* error)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        if (error)
            *error = tr("Cannot open file for reading: %1").arg(file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (format == ExchangeFormat::CSV)
        return parseCsvComputers(bytes, computers, error);
    return parseJsonComputers(bytes, format, computers, error);
}

} // namespace console
