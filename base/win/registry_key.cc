#include "base/win/registry_key.h"

#include "base/sys/process_info.h"

#include <utility>

namespace base {

namespace {

// The read buffer holds 1024 UTF-16 units including the terminating null.
constexpr qsizetype kMaxValueChars = 1023;

QString stringFromData(const QByteArray& data)
{
    QString text;
    const qsizetype units = data.size() / 2;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i)
    {
        const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(data[2 * i]) |
                                                    (static_cast<uint8_t>(data[2 * i + 1]) << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

} // namespace

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : is_open_(std::exchange(other.is_open_, false)),
      root_(other.root_),
      path_(std::move(other.path_)),
      access_(std::exchange(other.access_, 0))
{
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept
{
    if (this != &other)
    {
        close();
        is_open_ = std::exchange(other.is_open_, false);
        root_ = other.root_;
        path_ = std::move(other.path_);
        access_ = std::exchange(other.access_, 0);
    }
    return *this;
}

RegistryKey::~RegistryKey()
{
    close();
}

uint32_t RegistryKey::open(RegistryRoot root, const QString& path, uint32_t access)
{
    const uint32_t error = sys::Registry::openKey(root, path, access);
    if (error != sys::ERROR_CODE_SUCCESS)
        return error;
    close();
    is_open_ = true;
    root_ = root;
    path_ = path;
    access_ = access & sys::REGISTRY_ACCESS_VIEW_MASK;
    return sys::ERROR_CODE_SUCCESS;
}

uint32_t RegistryKey::create(RegistryRoot root, const QString& path, uint32_t access)
{
    const uint32_t error = sys::Registry::createKey(root, path, access);
    if (error != sys::ERROR_CODE_SUCCESS)
        return error;
    return open(root, path, access);
}

void RegistryKey::close()
{
    is_open_ = false;
    path_.clear();
    access_ = 0;
}

uint32_t RegistryKey::readValue(const QString& name, QString* value) const
{
    if (!is_open_)
        return sys::ERROR_CODE_FILE_NOT_FOUND;

    uint32_t type = 0;
    QByteArray data;
    const uint32_t error = sys::Registry::queryValue(root_, path_, access_, name, &type, &data);
    if (error != sys::ERROR_CODE_SUCCESS)
        return error;
    if (type != sys::REGISTRY_TYPE_SZ && type != sys::REGISTRY_TYPE_EXPAND_SZ)
        return sys::ERROR_CODE_CANTREAD;

    // Data that does not fit the read buffer is refused whole, as the buffer size was given.
    if (data.size() > (kMaxValueChars + 1) * 2)
        return sys::ERROR_CODE_MORE_DATA;
    const QString text = stringFromData(data);
    if (text.size() > kMaxValueChars)
        return sys::ERROR_CODE_MORE_DATA;

    if (type == sys::REGISTRY_TYPE_SZ)
    {
        *value = text;
        return sys::ERROR_CODE_SUCCESS;
    }

    const QString expanded = expandEnvironmentStrings(text);
    if (expanded.size() + 1 > kMaxValueChars + 1)
        return sys::ERROR_CODE_MORE_DATA;
    *value = expanded;
    return sys::ERROR_CODE_SUCCESS;
}

uint32_t RegistryKey::readValueDW(const QString& name, uint32_t* value) const
{
    if (!is_open_)
        return sys::ERROR_CODE_FILE_NOT_FOUND;

    uint32_t type = 0;
    QByteArray data;
    const uint32_t error = sys::Registry::queryValue(root_, path_, access_, name, &type, &data);
    if (error != sys::ERROR_CODE_SUCCESS)
        return error;
    if ((type != sys::REGISTRY_TYPE_BINARY && type != sys::REGISTRY_TYPE_DWORD) || data.size() != 4)
        return sys::ERROR_CODE_CANTREAD;

    uint32_t result = 0;
    for (int i = 0; i < 4; ++i)
        result |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    *value = result;
    return sys::ERROR_CODE_SUCCESS;
}

uint32_t RegistryKey::writeValue(const QString& name, const QString& value)
{
    if (!is_open_)
        return sys::ERROR_CODE_FILE_NOT_FOUND;
    return sys::Registry::setValue(root_, path_, access_, name, sys::REGISTRY_TYPE_SZ,
                                   sys::Registry::stringData(value));
}

uint32_t RegistryKey::writeValueDW(const QString& name, uint32_t value)
{
    if (!is_open_)
        return sys::ERROR_CODE_FILE_NOT_FOUND;
    return sys::Registry::setValue(root_, path_, access_, name, sys::REGISTRY_TYPE_DWORD,
                                   sys::Registry::dwordData(value));
}

// static
uint32_t RegistryKey::deleteTree(RegistryRoot root, const QString& path, uint32_t access)
{
    return sys::Registry::deleteTree(root, path, access);
}

RegistryKeyIterator::RegistryKeyIterator(RegistryRoot root, const QString& path, uint32_t access)
{
    if (sys::Registry::subKeys(root, path, access, &names_) != sys::ERROR_CODE_SUCCESS)
        return;
    is_open_ = true;
    index_ = static_cast<int32_t>(names_.size()) - 1;
    readName();
}

RegistryKeyIterator::~RegistryKeyIterator() = default;

bool RegistryKeyIterator::isAtEnd() const
{
    return !is_open_ || index_ < 0;
}

void RegistryKeyIterator::advance()
{
    if (isAtEnd())
        return;
    --index_;
    readName();
}

void RegistryKeyIterator::readName()
{
    // Names longer than the 260-unit name buffer cannot be read; they give an empty name.
    if (index_ >= 0 && index_ < names_.size() && names_[index_].size() < 260)
        name_ = names_[index_];
    else
        name_.clear();
}

QString expandEnvironmentStrings(const QString& text)
{
    QString result;
    qsizetype pos = 0;
    while (pos < text.size())
    {
        const qsizetype start = text.indexOf(QLatin1Char('%'), pos);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(QLatin1Char('%'), start + 1);
        if (end < 0)
            break;
        result += text.mid(pos, start - pos);
        const QString name = text.mid(start + 1, end - start - 1);
        if (!name.isEmpty() && qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
        {
            result += qEnvironmentVariable(name.toLocal8Bit().constData());
            pos = end + 1;
        }
        else
        {
            result += text.mid(start, end - start);
            pos = end;
        }
    }
    result += text.mid(pos);
    return result;
}

} // namespace base
