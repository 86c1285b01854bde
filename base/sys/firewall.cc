#include "base/sys/firewall.h"

#include "base/logging.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"
#include "base/sys/system_programs.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <unistd.h>

namespace base::sys {

namespace {

constexpr int kNftTimeoutMs = 15000;

bool isCommentSafe(const QString& text)
{
    for (QChar ch : text)
    {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('|') || ch == QLatin1Char('\\') ||
            ch.category() == QChar::Other_Control)
        {
            return false;
        }
    }
    return true;
}

// nftables comments hold at most 128 bytes.
constexpr qsizetype kMaxCommentSize = 128;

// "<name>|<application's short form>|<description>|<port>", the description shortened to what
// fits. The name, the program and the port are never shortened: they find the rule again.
QString commentOf(const FirewallRule& rule)
{
    const QString head = rule.name + QLatin1Char('|') + Firewall::shortApplication(rule.application) +
                         QLatin1Char('|');
    const QString tail = QLatin1Char('|') + rule.local_ports;
    const qsizetype room = kMaxCommentSize - head.toUtf8().size() - tail.toUtf8().size();
    QString description = rule.description;
    while (!description.isEmpty() && description.toUtf8().size() > room)
        description.chop(1);
    return head + description + tail;
}

QJsonObject ruleToJson(const FirewallRule& rule)
{
    QJsonObject object;
    object[QStringLiteral("name")] = rule.name;
    object[QStringLiteral("description")] = rule.description;
    object[QStringLiteral("application")] = rule.application;
    object[QStringLiteral("protocol")] = static_cast<qint64>(rule.protocol);
    object[QStringLiteral("direction")] = static_cast<qint64>(rule.direction);
    object[QStringLiteral("enabled")] = rule.enabled;
    object[QStringLiteral("localPorts")] = rule.local_ports;
    object[QStringLiteral("profiles")] = rule.profiles;
    object[QStringLiteral("action")] = static_cast<qint64>(rule.action);
    object[QStringLiteral("handle")] = static_cast<qint64>(rule.handle);
    return object;
}

FirewallRule ruleFromJson(const QJsonObject& object)
{
    FirewallRule rule;
    rule.name = object.value(QStringLiteral("name")).toString();
    rule.description = object.value(QStringLiteral("description")).toString();
    rule.application = object.value(QStringLiteral("application")).toString();
    rule.protocol = static_cast<uint32_t>(object.value(QStringLiteral("protocol")).toInteger(6));
    rule.direction = static_cast<uint32_t>(object.value(QStringLiteral("direction")).toInteger(1));
    rule.enabled = object.value(QStringLiteral("enabled")).toBool(true);
    rule.local_ports = object.value(QStringLiteral("localPorts")).toString();
    rule.profiles = object.value(QStringLiteral("profiles")).toInt(0x7FFFFFFF);
    rule.action = static_cast<uint32_t>(object.value(QStringLiteral("action")).toInteger(1));
    rule.handle = static_cast<uint64_t>(object.value(QStringLiteral("handle")).toInteger());
    return rule;
}

class EmulatedFirewall final : public Firewall
{
public:
    bool rules(QList<FirewallRule>* rules) final
    {
        rules->clear();
        const QJsonArray array = readEmulatedState(path()).value(QStringLiteral("rules")).toArray();
        for (const QJsonValue& value : array)
            rules->append(ruleFromJson(value.toObject()));
        return true;
    }

    bool add(FirewallRule* rule) final
    {
        if (!isRepresentable(*rule))
            return false;
        FileLock lock(path());
        QJsonObject object = readEmulatedState(path());
        const uint64_t handle = static_cast<uint64_t>(object.value(QStringLiteral("nextHandle")).toInteger(1));
        rule->handle = handle;
        QJsonArray array = object.value(QStringLiteral("rules")).toArray();
        array.append(ruleToJson(*rule));
        object[QStringLiteral("rules")] = array;
        object[QStringLiteral("nextHandle")] = static_cast<qint64>(handle + 1);
        return writeJsonObjectFile(path(), object, kEmulatedStateWrite);
    }

    bool remove(uint64_t handle) final
    {
        FileLock lock(path());
        QJsonObject object = readEmulatedState(path());
        QJsonArray array = object.value(QStringLiteral("rules")).toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
        {
            if (static_cast<uint64_t>(array[i].toObject().value(QStringLiteral("handle")).toInteger()) == handle)
            {
                array.removeAt(i);
                object[QStringLiteral("rules")] = array;
                return writeJsonObjectFile(path(), object, kEmulatedStateWrite);
            }
        }
        return false;
    }

private:
    static QString path() { return sysRootPath(QStringLiteral("firewall.json")); }
};

class NftFirewall final : public Firewall
{
public:
    explicit NftFirewall(const QString& nft) : nft_(nft) {}

    bool rules(QList<FirewallRule>* rules) final
    {
        rules->clear();
        QByteArray output;
        if (!run({ QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("table"),
                   QStringLiteral("inet"), QStringLiteral("kelto") },
                 &output))
        {
            // No table yet: no rules.
            return true;
        }
        const QJsonArray items = QJsonDocument::fromJson(output).object().value(QStringLiteral("nftables")).toArray();
        for (const QJsonValue& item : items)
        {
            const QJsonObject entry = item.toObject().value(QStringLiteral("rule")).toObject();
            if (entry.isEmpty())
                continue;
            const QStringList parts = entry.value(QStringLiteral("comment")).toString().split(QLatin1Char('|'));
            if (parts.size() != 4)
                continue;
            FirewallRule rule;
            rule.name = parts[0];
            rule.application = parts[1];
            rule.description = parts[2];
            rule.local_ports = parts[3];
            rule.handle = static_cast<uint64_t>(entry.value(QStringLiteral("handle")).toInteger());
            rules->append(rule);
        }
        return true;
    }

    bool add(FirewallRule* rule) final
    {
        if (!isRepresentable(*rule) || rule->protocol != 6 || rule->direction != 1 || rule->action != 1)
            return false;
        // Table and chain exist after the first rule; adding them again changes nothing.
        run({ QStringLiteral("add"), QStringLiteral("table"), QStringLiteral("inet"), QStringLiteral("kelto") }, nullptr);
        run({ QStringLiteral("add"), QStringLiteral("chain"), QStringLiteral("inet"), QStringLiteral("kelto"),
              QStringLiteral("input"), QStringLiteral("{ type filter hook input priority 0 ; policy accept ; }") },
            nullptr);
        const QString comment = commentOf(*rule);
        QByteArray output;
        if (!run({ QStringLiteral("-e"), QStringLiteral("-a"), QStringLiteral("add"), QStringLiteral("rule"),
                   QStringLiteral("inet"), QStringLiteral("kelto"), QStringLiteral("input"), QStringLiteral("tcp"),
                   QStringLiteral("dport"), rule->local_ports, QStringLiteral("accept"), QStringLiteral("comment"),
                   QLatin1Char('"') + comment + QLatin1Char('"') },
                 &output))
        {
            return false;
        }
        // "add rule inet kelto input tcp dport 8050 accept comment "…" # handle 4", possibly
        // followed by a "# new generation …" line.
        const qsizetype mark = output.lastIndexOf("# handle ");
        if (mark >= 0)
        {
            const qsizetype start = mark + 9;
            qsizetype end = output.indexOf('\n', start);
            if (end < 0)
                end = output.size();
            rule->handle = output.mid(start, end - start).trimmed().toULongLong();
        }
        return true;
    }

    bool remove(uint64_t handle) final
    {
        return run({ QStringLiteral("delete"), QStringLiteral("rule"), QStringLiteral("inet"), QStringLiteral("kelto"),
                     QStringLiteral("input"), QStringLiteral("handle"), QString::number(handle) },
                   nullptr);
    }

private:
    bool run(const QStringList& args, QByteArray* output)
    {
        QProcess process;
        process.start(nft_, args);
        if (!process.waitForStarted(kNftTimeoutMs) || !process.waitForFinished(kNftTimeoutMs))
        {
            process.kill();
            process.waitForFinished(1000);
            return false;
        }
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    const QString nft_;
};

} // namespace

// static
QString Firewall::shortApplication(const QString& application)
{
    if (application.isEmpty())
        return application;
    const QByteArray hash = QCryptographicHash::hash(application.toUtf8(), QCryptographicHash::Sha256);
    QString file_name = QFileInfo(application).fileName();
    // The program's file name, shortened when it alone would fill the comment.
    if (file_name.size() > kMaxShortNameSize)
        file_name.truncate(kMaxShortNameSize);
    return file_name + QLatin1Char('#') + QString::fromLatin1(hash.toHex().left(16));
}

// static
bool Firewall::isSameApplication(const QString& stored, const QString& application)
{
    if (stored.isEmpty() || application.isEmpty())
        return false;
    // Letter case is part of a path here: /OPT/KELTO is another program than /opt/kelto.
    return stored == application || stored == shortApplication(application);
}

// static
bool Firewall::isRepresentable(const FirewallRule& rule)
{
    bool ok = false;
    const uint port = rule.local_ports.toUInt(&ok);
    // What the comment must keep whole: the description is shortened to fit, nothing else.
    FirewallRule whole = rule;
    whole.description.clear();
    const qsizetype comment_size = commentOf(whole).toUtf8().size();
    return !rule.name.isEmpty() && ok && port >= 1 && port <= 65535 && rule.protocol == 6 &&
           (rule.direction == 1 || rule.direction == 2) && (rule.action == 0 || rule.action == 1) &&
           isCommentSafe(rule.name) && isCommentSafe(rule.application) &&
           isCommentSafe(rule.description) && comment_size <= kMaxCommentSize;
}

// static
std::unique_ptr<Firewall> Firewall::create()
{
    if (isEmulated())
        return std::make_unique<EmulatedFirewall>();
    const QString nft = systemProgram(QStringLiteral("nft"));
    const char* reason = nullptr;
    if (nft.isEmpty())
        reason = "nft is not installed (Debian package nftables)";
    else if (geteuid() != 0)
        reason = "nftables needs root";
    if (reason)
    {
        LOG(WARNING) << "nftables cannot be managed here:" << reason << "; rules are kept in"
                     << sysRootPath(QStringLiteral("firewall.json"));
        return std::make_unique<EmulatedFirewall>();
    }
    return std::make_unique<NftFirewall>(nft);
}

} // namespace base::sys
