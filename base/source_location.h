// The place of an error report: function, source file and line, built at the call site and
// passed by value. Written to a log stream as "function@file.cc:line".

#ifndef BASE_SOURCE_LOCATION_H
#define BASE_SOURCE_LOCATION_H

#include <QDebug>
#include <QString>

namespace base {

class SourceLocation
{
public:
    SourceLocation(const char* function, const char* file, int line);

    static SourceLocation current(const char* function = __builtin_FUNCTION(),
                                  const char* file = __builtin_FILE(),
                                  int line = __builtin_LINE())
    {
        return SourceLocation(function, file, line);
    }

    const char* function() const { return function_; }
    const char* file() const { return file_; }
    int line() const { return line_; }

    // "function@file_base_name:line".
    QString toString() const;

private:
    const char* function_;
    const char* file_;
    int line_;
};

// Base name of a source path: the part after the last '/' or '\'.
const char* fileBaseName(const char* path);

} // namespace base

#define FROM_HERE base::SourceLocation(__func__, __FILE__, __LINE__)

QDebug operator<<(QDebug out, const base::SourceLocation& location);

#endif // BASE_SOURCE_LOCATION_H
