// Refuses any text that holds a character a file name may not hold, and says so with
// sig_invalidNameEntered (the editor shows a tool tip). Empty text is acceptable here; the
// panel refuses an empty name when it is committed. GUI thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_NAME_VALIDATOR_H
#define CLIENT_FILE_TRANSFER_FILE_NAME_VALIDATOR_H

#include <QValidator>

namespace client {

class FileNameValidator final : public QValidator
{
    Q_OBJECT

public:
    explicit FileNameValidator(QObject* parent = nullptr);
    ~FileNameValidator() final;

    State validate(QString& input, int& pos) const final;
    // Removes every forbidden character.
    void fixup(QString& input) const final;

Q_SIGNALS:
    void sig_invalidNameEntered() const;

private:
    Q_DISABLE_COPY_MOVE(FileNameValidator)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_NAME_VALIDATOR_H
