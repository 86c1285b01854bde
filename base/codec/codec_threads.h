// How many threads a codec may use without slowing itself down. libvpx's VP8 threads wait for
// each other by spinning: with more threads than processors free to run them, a waiting thread
// burns the time slice of the one it waits for, and a frame can take many times longer than on
// one thread. Such a count is therefore bounded by the processors that are idle when the codec
// is made. Threads that wait by sleeping (x264's slices, x265's pool, FFmpeg's slice decoding)
// take a processor only while they have work, and a person waits for their frames: they are
// bounded by the processors alone, whatever the load.

#ifndef BASE_CODEC_CODEC_THREADS_H
#define BASE_CODEC_CODEC_THREADS_H

namespace base {

// Processors this process may run on; at least 1.
int processorCount();

// Processors this process may run on, less the load already on the machine (the larger of the
// one-minute load average and the other tasks runnable now); at least 1.
int idleProcessorCount();

// |wanted| bounded by |idle_processors|; at least 1.
int boundedThreadCount(int wanted, int idle_processors);

// Threads for a codec whose threads sleep while they wait: |wanted| bounded by the processors
// this process may run on, whatever the load; at least 1.
int sleepingThreadCount(int wanted);

} // namespace base

#endif // BASE_CODEC_CODEC_THREADS_H
