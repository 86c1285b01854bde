#include "base/gui/translation_loader.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTranslator>

#include <algorithm>

namespace base {

namespace {

const QString kTranslationsDir = QStringLiteral(":/tr/");

} // namespace

TranslationLoader::TranslationLoader()
{
    LOG(INFO) << "Ctor";

    const QStringList files = QDir(kTranslationsDir).entryList(
        { QStringLiteral("*.qm") }, QDir::Files, QDir::Unsorted);
    for (const QString& file_name : files)
    {
        const QString code = localeOfFile(file_name);
        LOG(INFO) << "Added:" << file_name << code;
        translations_[code].append(file_name);
    }
}

TranslationLoader::~TranslationLoader()
{
    LOG(INFO) << "Dtor";
    removeTranslators();
}

TranslationLoader::LocaleList TranslationLoader::localeList() const
{
    const QString english = QStringLiteral("en");
    LocaleList list;
    list.append({ english, localeName(english) });

    for (auto it = translations_.cbegin(); it != translations_.cend(); ++it)
    {
        if (it.key() != english)
            list.append({ it.key(), localeName(it.key()) });
    }

    std::stable_sort(list.begin(), list.end(), [](const Locale& a, const Locale& b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return list;
}

bool TranslationLoader::hasLocale(const QString& locale) const
{
    return translations_.contains(locale);
}

void TranslationLoader::installTranslators(const QString& locale)
{
    removeTranslators();

    LOG(INFO) << "Install translators for:" << locale;

    const auto files = translations_.constFind(locale);
    if (files == translations_.cend())
        return;

    for (const QString& file_name : *files)
    {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(file_name, kTranslationsDir) &&
            QCoreApplication::installTranslator(translator.get()))
        {
            translators_.push_back(std::move(translator));
        }
        // Otherwise the translator is destroyed here, which also takes it out of the
        // application: installTranslator() keeps even a translator it reports as empty.
    }
}

// static
QString TranslationLoader::localeOfFile(const QString& file_name)
{
    QString base_name = file_name;
    base_name.chop(3);
    const QString tail = base_name.right(2);
    if (tail.size() == 2 && tail[0].isUpper() && tail[1].isUpper())
        return base_name.right(5);
    return base_name.right(2);
}

// static
QString TranslationLoader::localeName(const QString& code)
{
    const QLocale locale(code);
    QString name = QLocale::languageToString(locale.language());
    if (code.size() > 2)
        name += QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) +
                QLatin1Char(')');
    return name;
}

void TranslationLoader::removeTranslators()
{
    LOG(INFO) << "Cleanup translators";

    for (const std::unique_ptr<QTranslator>& translator : translators_)
        QCoreApplication::removeTranslator(translator.get());
    translators_.clear();
}

} // namespace base
