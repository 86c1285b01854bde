#include "all_in_one/control/service_process.h"

#include "base/sys/proc_net.h"

namespace all_in_one {

const char kChannelIdOption[] = "--channel_id";
const char kChannelIdPrefix[] = "--channel_id=";

ProcessArguments scanProcessArguments(const QStringList& arguments)
{
    ProcessArguments result;
    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1String(kChannelIdPrefix)))
            result.channel_id = argument.split(QLatin1Char('=')).last();
        else if (argument == QLatin1String(kChannelIdOption) && i + 1 < arguments.size())
            result.channel_id = arguments[i + 1];

        if (argument == QLatin1String("--file-transfer"))
            result.file_transfer = true;
        if (argument == QLatin1String("--hidden"))
            result.hidden = true;
    }

    if (!result.channel_id.isEmpty())
    {
        result.role = ProcessRole::AGENT;
        return result;
    }

    static const char* const kServiceOptions[] = { "--service", "--install-service", "--remove-service",
                                                   "--start-service", "--stop-service" };
    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        for (const char* option : kServiceOptions)
        {
            if (arguments[i] == QLatin1String(option))
            {
                result.role = ProcessRole::SERVICE;
                return result;
            }
        }
    }
    return result;
}

bool isServiceCommand(const QStringList& arguments)
{
    static const char* const kCommands[] = { "--install-service", "--remove-service", "--start-service",
                                             "--stop-service", "--host-id", "--help", "--help-all",
                                             "-h", "-?", "--version", "-v" };
    for (qsizetype i = 1; i < arguments.size(); ++i)
    {
        for (const char* command : kCommands)
        {
            if (arguments[i] == QLatin1String(command))
                return true;
        }
    }
    return false;
}

QList<int64_t> serviceProcesses(const QString& executable)
{
    // The service runs as root.
    QList<int64_t> pids;
    for (const base::sys::ProcessCommandLine& process : base::sys::processesOfExecutable(executable, 0))
    {
        if (scanProcessArguments(process.arguments).role == ProcessRole::SERVICE &&
            !isServiceCommand(process.arguments))
        {
            pids.append(process.pid);
        }
    }
    return pids;
}

} // namespace all_in_one
