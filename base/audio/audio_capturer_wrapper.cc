#include "base/audio/audio_capturer_wrapper.h"

#include "base/audio/audio_capturer_win.h"
#include "base/logging.h"
#include "base/serializer.h"
#include "base/thread.h"
#include "proto/internal_desktop.pb.h"

namespace base {

AudioCapturerWrapper::AudioCapturerWrapper(QObject* parent)
    : QObject(parent),
      thread_(std::make_unique<Thread>(Thread::ASIO_DISPATCHER)),
      serializer_(std::make_unique<Serializer>()),
      message_(std::make_unique<proto::internal::DesktopToService>())
{
    LOG(INFO) << "Ctor";
    connect(thread_.get(), &QThread::started, this, &AudioCapturerWrapper::onBeforeThreadRunning,
            Qt::DirectConnection);
    connect(thread_.get(), &QThread::finished, this, &AudioCapturerWrapper::onAfterThreadRunning,
            Qt::DirectConnection);
}

AudioCapturerWrapper::~AudioCapturerWrapper()
{
    LOG(INFO) << "Dtor";
    thread_->stop();
    message_.reset();
    serializer_.reset();
    capturer_.reset();
    thread_.reset();
}

void AudioCapturerWrapper::start()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    thread_->start(QThread::InheritPriority);
}

void AudioCapturerWrapper::onBeforeThreadRunning()
{
    QThread::currentThread()->setPriority(QThread::HighestPriority);

    capturer_ = std::make_unique<AudioCapturerWin>();
    capturer_->start([this](std::unique_ptr<proto::desktop::AudioPacket> packet) {
        message_->Clear();
        message_->set_allocated_audio_packet(packet.release());
        Q_EMIT sig_sendMessage(serializer_->serialize(*message_));
    });
}

void AudioCapturerWrapper::onAfterThreadRunning()
{
    capturer_.reset();
}

} // namespace base
