// Latency mode of the service scene bench (--latency N; see service_scene_bench.cc).

#ifndef BENCH_SERVICE_SCENE_LATENCY_H
#define BENCH_SERVICE_SCENE_LATENCY_H

#include "bench/service_scene_service.h"

#include <QSize>

namespace bench::service_scene {

// Runs the latency turns and prints their lines and the table; the process's exit status.
int runLatency(const Options& options, Service& service, const QSize& screen);

} // namespace bench::service_scene

#endif // BENCH_SERVICE_SCENE_LATENCY_H
