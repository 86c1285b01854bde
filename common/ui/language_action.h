// A language menu entry: shows a language's name and carries its locale code ("de", "pt_BR").
// Its owner puts it into an exclusive, checkable action group and reads the code back when the
// user picks it.

#ifndef COMMON_UI_LANGUAGE_ACTION_H
#define COMMON_UI_LANGUAGE_ACTION_H

#include <QAction>
#include <QString>

namespace common {

class LanguageAction final : public QAction
{
    Q_OBJECT

public:
    LanguageAction(const QString& locale, const QString& name, QObject* parent = nullptr);
    ~LanguageAction() final;

    const QString& locale() const { return locale_; }

private:
    const QString locale_;

    Q_DISABLE_COPY_MOVE(LanguageAction)
};

} // namespace common

#endif // COMMON_UI_LANGUAGE_ACTION_H
