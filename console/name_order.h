// Row order of computer and group names: case-insensitive with numbers compared by value, so
// "PC2" sorts before "PC10".

#ifndef CONSOLE_NAME_ORDER_H
#define CONSOLE_NAME_ORDER_H

#include <QString>

namespace console {

bool lessByName(const QString& a, const QString& b);

} // namespace console

#endif // CONSOLE_NAME_ORDER_H
