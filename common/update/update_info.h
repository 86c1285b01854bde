// What an update service reply offers: the release's version, its notes and the address of its
// package. fromXml() reads a reply; the offer rule (isNewerThanCurrent) decides whether it
// names a newer release than this program. A plain value; any thread.

#ifndef COMMON_UPDATE_UPDATE_INFO_H
#define COMMON_UPDATE_UPDATE_INFO_H

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

namespace common {

class UpdateInfo
{
public:
    UpdateInfo() = default;

    // Reads a reply of the update service. The fields are filled as read even when the reply
    // fails a check; only isValid() tells.
    static UpdateInfo fromXml(const QByteArray& xml);

    bool isValid() const { return valid_; }
    const QVersionNumber& version() const { return version_; }
    const QString& description() const { return description_; }
    const QString& url() const { return url_; }

    // True when the reply is valid and names a version greater than this program's.
    bool isNewerThanCurrent() const;

    // This program's release version (three segments), sent in the query and compared with
    // replies.
    static QVersionNumber currentVersion();

    // Longest release notes accepted, in UTF-16 code units.
    static constexpr qsizetype kMaxDescriptionLength = 4096;
    static constexpr qsizetype kMinUrlLength = 10;
    static constexpr qsizetype kMaxUrlLength = 256;

private:
    bool valid_ = false;
    QVersionNumber version_;
    QString description_;
    QString url_;
};

} // namespace common

#endif // COMMON_UPDATE_UPDATE_INFO_H
