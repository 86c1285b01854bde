#include "client/file_transfer/file_name_validator.h"

#include "common/file_name.h"

namespace client {

FileNameValidator::FileNameValidator(QObject* parent)
    : QValidator(parent)
{
}

FileNameValidator::~FileNameValidator() = default;

QValidator::State FileNameValidator::validate(QString& input, int& /* pos */) const
{
    if (input.isEmpty())
        return Acceptable;

    for (const QChar& character : common::invalidFileNameCharacters())
    {
        if (input.contains(character))
        {
            Q_EMIT sig_invalidNameEntered();
            return Invalid;
        }
    }
    return Acceptable;
}

void FileNameValidator::fixup(QString& input) const
{
    for (const QChar& character : common::invalidFileNameCharacters())
        input.remove(character);
}

} // namespace client
