// Finds the translation files embedded under ":/tr/", groups them by locale and installs the
// Qt translators of one locale at a time. The GUI application owns the single instance; language
// menus are built from localeList().
//
// Files are "translations_<locale>.qm" and "all_in_one_<locale>.qm", where the locale is a
// language ("de") or a language and territory ("pt_BR"); all files of a locale are installed
// together. At most one locale's translators are installed at any time.
//
// Threading: main thread only.

#ifndef BASE_GUI_TRANSLATION_LOADER_H
#define BASE_GUI_TRANSLATION_LOADER_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTranslator;

namespace base {

class TranslationLoader
{
public:
    struct Locale
    {
        QString code;  // "de", "pt_BR".
        QString name;  // English name: "German", "Portuguese (Brazil)".
    };
    using LocaleList = QList<Locale>;

    TranslationLoader();
    ~TranslationLoader();

    // "en" and every locale with files, sorted by name (case-insensitive).
    LocaleList localeList() const;

    // Whether files exist for |locale|.
    bool hasLocale(const QString& locale) const;

    // Replaces the installed translators by those of |locale|. A locale without files leaves
    // the application with its source texts; a file that does not load is skipped.
    void installTranslators(const QString& locale);

    void removeTranslators();

    // The locale of a translation file: "translations_pt_BR.qm" -> "pt_BR",
    // "all_in_one_de.qm" -> "de".
    static QString localeOfFile(const QString& file_name);

    // The English name of a locale: "de" -> "German", "pt_BR" -> "Portuguese (Brazil)".
    static QString localeName(const QString& code);

private:
    // Locale code -> file names (without the directory), in the directory's order.
    QHash<QString, QStringList> translations_;
    std::vector<std::unique_ptr<QTranslator>> translators_;

    Q_DISABLE_COPY_MOVE(TranslationLoader)
};

} // namespace base

#endif // BASE_GUI_TRANSLATION_LOADER_H
