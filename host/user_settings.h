// The two per-user preferences of the host's tray window, kept as top-level keys of the
// all-in-one settings file beside the executable: the interface language and the session types
// that a connection authenticated with the one-time password may open.
//
// The rest of the file belongs to other writers (the service, the main window, the settings
// dialogs), so sync() writes only when a key was set, re-reads the file at that moment and
// replaces just these keys in what it finds. A file that exists but does not parse is left as
// it is: replacing it would drop the host's accounts. Writes go through a temporary file and a
// rename, like every writer of that file.
//
// Threading: GUI thread only; construct, read or set a key and destroy within one operation.

#ifndef HOST_USER_SETTINGS_H
#define HOST_USER_SETTINGS_H

#include <QJsonObject>
#include <QString>

namespace host {

class UserSettings
{
public:
    // The file beside the executable (SystemSettings::defaultFilePath()).
    UserSettings();
    // The file at |file_path|.
    explicit UserSettings(const QString& file_path);
    ~UserSettings();

    // The interface language; the system locale's BCP 47 name when none is stored.
    QString locale() const;
    void setLocale(const QString& locale);

    // Mask of proto::peer::SessionType bits; 127 (all seven types) when none is stored.
    int oneTimeSessions() const;
    void setOneTimeSessions(int sessions);

    // Writes the keys set since construction (or the last successful sync) into the file as it
    // is now. True when there was nothing to write or the write succeeded; false when the file
    // could not be read, did not parse or could not be replaced (it is then left untouched).
    bool sync();

    const QString& filePath() const { return file_path_; }

    static constexpr int kDefaultOneTimeSessions = 127;
    static const char kLocaleKey[];
    static const char kOneTimeSessionsKey[];

private:
    QString file_path_;
    // The file's top-level object as read at construction (empty when missing or damaged).
    QJsonObject root_;
    // The keys set since the last successful sync, with their values.
    QJsonObject changed_;

    Q_DISABLE_COPY_MOVE(UserSettings)
};

} // namespace host

#endif // HOST_USER_SETTINGS_H
