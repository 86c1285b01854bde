// Test helper: collects the log lines written while it exists (those at or above the current
// minimum level, ERROR by default) and still passes them on to the previous handler.
// One at a time; create and destroy it on the test's thread while others may log.

#ifndef BASE_CRYPTO_SCOPED_LOG_CAPTURE_H
#define BASE_CRYPTO_SCOPED_LOG_CAPTURE_H

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace base {

class ScopedLogCapture
{
public:
    ScopedLogCapture()
    {
        QMutexLocker lock(&registrationMutex());
        instance() = this;
        previous_ = qInstallMessageHandler(&ScopedLogCapture::handler);
    }

    ~ScopedLogCapture()
    {
        // Waits for a line being appended on another thread; later lines find no capture.
        QMutexLocker lock(&registrationMutex());
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }

    // True when some captured line contains |text|.
    bool contains(const QString& text) const
    {
        QMutexLocker lock(&mutex_);
        for (const QString& line : lines_)
        {
            if (line.contains(text))
                return true;
        }
        return false;
    }

    QStringList lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }

private:
    static ScopedLogCapture*& instance()
    {
        static ScopedLogCapture* current = nullptr;
        return current;
    }

    // Guards instance() and the captures' lifetime against log calls on other threads.
    static QMutex& registrationMutex()
    {
        static QMutex mutex;
        return mutex;
    }

    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker registration(&registrationMutex());
            ScopedLogCapture* self = instance();
            if (!self)
                return;
            QMutexLocker lock(&self->mutex_);
            self->lines_.append(message);
            previous = self->previous_;
        }
        // Outside the lock: the previous handler may log itself.
        if (previous)
            previous(type, context, message);
    }

    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;

    Q_DISABLE_COPY_MOVE(ScopedLogCapture)
};

} // namespace base

#endif // BASE_CRYPTO_SCOPED_LOG_CAPTURE_H
