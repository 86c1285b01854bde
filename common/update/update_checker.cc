#include "common/update/update_checker.h"

#include "base/logging.h"
#include "common/update/http_transfer.h"
#include "common/update/update_info.h"

#include <QSysInfo>

namespace common {

UpdateChecker::UpdateChecker(QObject* parent)
    : QThread(parent)
{
    LOG(INFO) << "Ctor";
}

UpdateChecker::~UpdateChecker()
{
    LOG(INFO) << "Dtor";
    interrupted_ = true;
    wait();
}

void UpdateChecker::setUpdateServer(const QString& server)
{
    update_server_ = server;
}

void UpdateChecker::setPackageName(const QString& package_name)
{
    package_name_ = package_name;
}

QString UpdateChecker::queryUrl() const
{
    const QString os = QStringLiteral("linux");
    const QString arch = QSysInfo::buildCpuArchitecture();

    QString url = update_server_ + QStringLiteral("/update.php?");
    url += QStringLiteral("package=") + package_name_;
    url += QStringLiteral("&version=") + UpdateInfo::currentVersion().toString();
    if (!os.isEmpty())
        url += QStringLiteral("&os=") + os;
    if (!arch.isEmpty())
        url += QStringLiteral("&arch=") + arch;
    return url;
}

void UpdateChecker::run()
{
    LOG(INFO) << "run BEGIN";
    interrupted_ = false;

    const QString url = queryUrl();
    LOG(INFO) << "Start checking for updates. Url:" << url;

    HttpTransferResult result = httpGet(url.toLocal8Bit(), kMaxReplySize, interrupted_);
    if (result.error == HttpTransferError::INTERRUPTED)
        LOG(INFO) << "Update check canceled";
    else if (!result.ok())
        LOG(ERROR) << "Update check failed:" << httpTransferErrorText(result);

    if (!interrupted_)
    {
        LOG(INFO) << "Checking is finished:" << result.body;
        Q_EMIT sig_checkedFinished(result.body);
    }

    LOG(INFO) << "run END";
}

} // namespace common
