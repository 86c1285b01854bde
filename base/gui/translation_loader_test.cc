#include "base/gui/gui_application.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace base {

void PrintTo(const TranslationLoader::Locale& locale, std::ostream* out)
{
    *out << locale.code.toStdString() << " \"" << locale.name.toStdString() << "\"";
}

namespace {

TEST(TranslationLoaderNamesTest, LocaleOfFile)
{
    struct Case
    {
        const char* file_name;
        const char* locale;
    } const cases[] = {
        { "translations_pt_BR.qm", "pt_BR" },
        { "all_in_one_pt_BR.qm", "pt_BR" },
        { "all_in_one_de.qm", "de" },
        { "translations_zh_TW.qm", "zh_TW" },
        { "translations_en.qm", "en" },
        { "BR.qm", "BR" },
        { ".qm", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file_name);
        EXPECT_EQ(TranslationLoader::localeOfFile(QString::fromLatin1(c.file_name)),
                  QString::fromLatin1(c.locale));
    }
}

TEST(TranslationLoaderNamesTest, LocaleName)
{
    struct Case
    {
        const char* code;
        const char* name;
    } const cases[] = {
        { "en", "English" },
        { "de", "German" },
        { "pt_BR", "Portuguese (Brazil)" },
        { "zh_TW", "Chinese (Taiwan)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TranslationLoader::localeName(QString::fromLatin1(c.code)),
                  QString::fromLatin1(c.name));
    }
}

// The application's translations: the shipped ones and the test files beside them.
class TranslationLoaderTest : public ::testing::Test
{
protected:
    void TearDown() override { application()->setLocale(QStringLiteral("en")); }

    static GuiApplication* application()
    {
        return qobject_cast<GuiApplication*>(QCoreApplication::instance());
    }

    static QString translate(const char* context, const char* text, int n = -1)
    {
        return QCoreApplication::translate(context, text, nullptr, n);
    }
};

TEST_F(TranslationLoaderTest, LocaleListIsSortedByName)
{
    ASSERT_NE(application(), nullptr);
    const TranslationLoader::LocaleList list = application()->localeList();

    struct Expected
    {
        const char* code;
        const char* name;
    } const expected[] = {
        { "af", "Afrikaans" },
        { "de", "German" },
        { "de_AT", "German (Austria)" },
        { "en", "English" },
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(std::count_if(list.begin(), list.end(),
                                [&e](const TranslationLoader::Locale& locale) {
                                    return locale.code == QLatin1String(e.code) &&
                                           locale.name == QLatin1String(e.name);
                                }),
                  1);
    }

    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const TranslationLoader::Locale& a,
                                  const TranslationLoader::Locale& b) {
                                   return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                               }));
    // "English" takes its place among the others rather than leading the list.
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.front().code, QStringLiteral("af"));
}

TEST_F(TranslationLoaderTest, HasLocale)
{
    struct Case
    {
        const char* code;
        bool expected;
    } const cases[] = {
        { "en", true }, { "de", true }, { "de_AT", true }, { "af", true },
        { "AT", false }, { "de_", false }, { "fr", false }, { "", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(application()->hasLocale(QString::fromLatin1(c.code)), c.expected);
    }
}

TEST_F(TranslationLoaderTest, SwitchesTranslationAtRunTime)
{
    struct Case
    {
        const char* locale;
        const char* language;      // "common" "Language" from translations_<locale>.qm.
        const char* address_book;  // "all_in_one" "Address Book" from all_in_one_<locale>.qm.
        const char* computers;     // "common" "%n computer(s)" for 2.
    } const cases[] = {
        { "de", "Sprache", "Address Book", "2 Computer" },
        { "de_AT", "Sprache (Österreich)", "Adressbuch", "2 computer(s)" },
        { "en", "Language", "Address Book", "2 computers" },
        { "af", "Taal", "Address Book", "2 computer(s)" },
        { "fr", "Language", "Address Book", "2 computer(s)" },
        { "de_AT", "Sprache (Österreich)", "Adressbuch", "2 computer(s)" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.locale);
        application()->setLocale(QString::fromLatin1(c.locale));
        EXPECT_EQ(translate("common", "Language"), QString::fromUtf8(c.language));
        EXPECT_EQ(translate("all_in_one", "Address Book"), QString::fromUtf8(c.address_book));
        EXPECT_EQ(translate("common", "%n computer(s)", 2), QString::fromUtf8(c.computers));
    }
}

// Installing a locale again must replace its translators, not stack a second set: once the
// application moves to a locale without files no translation may remain.
TEST_F(TranslationLoaderTest, InstallingTwiceLeavesOneSet)
{
    application()->setLocale(QStringLiteral("de_AT"));
    application()->setLocale(QStringLiteral("de_AT"));
    EXPECT_EQ(translate("all_in_one", "Address Book"), QStringLiteral("Adressbuch"));

    application()->setLocale(QStringLiteral("fr"));
    EXPECT_EQ(translate("common", "Language"), QStringLiteral("Language"));
    EXPECT_EQ(translate("all_in_one", "Address Book"), QStringLiteral("Address Book"));
}

TEST(TranslationLoaderStandaloneTest, DestructionRemovesTranslators)
{
    {
        TranslationLoader loader;
        loader.installTranslators(QStringLiteral("af"));
        EXPECT_EQ(QCoreApplication::translate("common", "Language"), QStringLiteral("Taal"));
    }
    EXPECT_EQ(QCoreApplication::translate("common", "Language"), QStringLiteral("Language"));
}

} // namespace
} // namespace base
