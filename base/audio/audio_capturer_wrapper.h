// Runs the audio capturer on its own high-priority thread and turns every captured packet into
// one serialised agent-to-service message. Owned by the desktop agent, which connects
// sig_sendMessage and then calls start(). The capturer is created, used and destroyed on the
// wrapper's thread; everything else belongs to the owner's thread.

#ifndef BASE_AUDIO_AUDIO_CAPTURER_WRAPPER_H
#define BASE_AUDIO_AUDIO_CAPTURER_WRAPPER_H

#include "base/sequence_checker.h"

#include <QByteArray>
#include <QObject>

#include <memory>

namespace proto::internal {
class DesktopToService;
} // namespace proto::internal

namespace base {

class AudioCapturer;
class Serializer;
class Thread;

class AudioCapturerWrapper : public QObject
{
    Q_OBJECT

public:
    explicit AudioCapturerWrapper(QObject* parent = nullptr);
    ~AudioCapturerWrapper() override;

    void start();

Q_SIGNALS:
    // One serialised proto::internal::DesktopToService carrying one audio packet. Emitted on the
    // wrapper's thread.
    void sig_sendMessage(const QByteArray& data);

private Q_SLOTS:
    void onBeforeThreadRunning();
    void onAfterThreadRunning();

private:
    std::unique_ptr<Thread> thread_;
    std::unique_ptr<AudioCapturer> capturer_;
    std::unique_ptr<Serializer> serializer_;
    std::unique_ptr<proto::internal::DesktopToService> message_;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(AudioCapturerWrapper)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_CAPTURER_WRAPPER_H
