#include "client/system_info/task_manager_items.h"

#include <algorithm>

namespace client {

void clampToMeaning(proto::task_manager::ProcessList* list)
{
    auto percent = [](int32_t value) { return std::clamp(value, 0, 100); };
    auto amount = [](int64_t value) { return std::max<int64_t>(value, 0); };
    list->set_cpu_usage(percent(list->cpu_usage()));
    list->set_memory_usage(percent(list->memory_usage()));
    for (proto::task_manager::Process& process : *list->mutable_process())
    {
        process.set_cpu_usage(percent(process.cpu_usage()));
        process.set_mem_working_set(amount(process.mem_working_set()));
        process.set_mem_peak_working_set(amount(process.mem_peak_working_set()));
        process.set_mem_private_working_set(amount(process.mem_private_working_set()));
    }
}

QString memoryToString(int64_t size)
{
    return QStringLiteral("%1 K").arg(size / 1024);
}

} // namespace client
