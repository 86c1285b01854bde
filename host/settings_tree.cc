#include "host/settings_tree.h"

#include <cmath>
#include <limits>

namespace host::settings_tree {

namespace {

void setAt(QJsonObject& object, const QStringList& path, qsizetype index, const QJsonValue& value)
{
    const QString& key = path[index];
    if (index == path.size() - 1)
    {
        object[key] = value;
        return;
    }
    const QJsonValue current = object.value(key);
    QJsonObject child = current.isObject() ? current.toObject() : QJsonObject();
    setAt(child, path, index + 1, value);
    object[key] = child;
}

} // namespace

QJsonValue valueAt(const QJsonObject& root, const QStringList& path)
{
    QJsonObject object = root;
    for (qsizetype i = 0; i < path.size() - 1; ++i)
        object = object.value(path[i]).toObject();
    return object.value(path.last());
}

void setAt(QJsonObject& root, const QStringList& path, const QJsonValue& value)
{
    setAt(root, path, 0, value);
}

bool boolAt(const QJsonObject& root, const QStringList& path, bool fallback)
{
    const QJsonValue value = valueAt(root, path);
    return value.isBool() ? value.toBool() : fallback;
}

int32_t intAt(const QJsonObject& root, const QStringList& path, int32_t fallback)
{
    const QJsonValue value = valueAt(root, path);
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max())
    {
        return fallback;
    }
    return static_cast<int32_t>(number);
}

QString stringAt(const QJsonObject& root, const QStringList& path, const QString& fallback)
{
    const QJsonValue value = valueAt(root, path);
    return value.isString() ? value.toString() : fallback;
}

bool isHexKeyText(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text)
    {
        const char ch = c.toLatin1();
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')))
            return false;
    }
    return true;
}

} // namespace host::settings_tree
