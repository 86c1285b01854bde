#include "common/about/about_dialog.h"

#include "base/logging.h"
#include "common/build_version.h"
#include "ui_about_dialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSysInfo>
#include <QTextStream>

#include <asio/version.hpp>
#include <curl/curl.h>
#include <google/protobuf/stubs/common.h>
#include <libyuv/version.h>
#include <openssl/crypto.h>
#include <opus.h>
#include <sqlite3.h>
#include <vpx/vpx_codec.h>
#include <zstd.h>

namespace common {

namespace {

QString section(const QString& title, const QStringList& entries)
{
    QStringList lines;
    for (const QString& entry : entries)
        lines.append(QStringLiteral("&bull; %1").arg(entry));
    return QStringLiteral("<b>%1</b><br>%2").arg(title, lines.join(QStringLiteral("<br/>")));
}

QString paragraph(const QString& text)
{
    return QStringLiteral("<p>") + text + QStringLiteral("</p>");
}

QString generalPage()
{
    const QString license_url = QStringLiteral("https://www.gnu.org/licenses/gpl-3.0.html");
    const QString translations_url = QStringLiteral("https://www.gnu.org/licenses/translations.html");

    const QString license = QStringLiteral("%1<br>%2<br><a href='%3'>%3</a>")
        .arg(AboutDialog::tr("Kelto is free software distributed under the terms of the GNU "
                             "General Public License, version 3 or any later version."),
             AboutDialog::tr("You can get a copy of license here:"),
             license_url);

    const QString license_translations = QStringLiteral("%1<br><a href='%2'>%2</a>")
        .arg(AboutDialog::tr("You can also get a translation of the license into other "
                             "languages:"),
             translations_url);

    const QString developers = section(AboutDialog::tr("Developers:"),
                                       { QStringLiteral("The Kelto developers") });

    const QString translators = section(AboutDialog::tr("Translators:"), {
        QStringLiteral("Dutch: the Kelto translators"),
        QStringLiteral("French: the Kelto translators"),
        QStringLiteral("German: the Kelto translators"),
        QStringLiteral("Italian: the Kelto translators"),
        QStringLiteral("Polish: the Kelto translators"),
        QStringLiteral("Portuguese (Brazil): the Kelto translators"),
        QStringLiteral("Russian: the Kelto translators"),
        QStringLiteral("Ukrainian: the Kelto translators"),
    });

    const QString third_party = section(AboutDialog::tr("Third-party components:"), {
        QStringLiteral("asio: Copyright (c) Christopher M. Kohlhoff (Boost Software License 1.0)"),
        QStringLiteral("curl: Copyright (c) Daniel Stenberg and contributors (curl License)"),
        QStringLiteral("libvpx: Copyright (c) The WebM project authors (BSD 3-Clause License)"),
        QStringLiteral("libyuv: Copyright (c) The LibYuv project authors (BSD 3-Clause License)"),
        QStringLiteral("openssl: Copyright (c) The OpenSSL Project Authors (Apache License 2.0)"),
        QStringLiteral("opus: Copyright (c) Xiph.Org Foundation and contributors (BSD 3-Clause License)"),
        QStringLiteral("protobuf: Copyright (c) Google Inc. (BSD 3-Clause License)"),
        QStringLiteral("qt: Copyright (c) The Qt Company Ltd. and other contributors (GNU LGPL 3.0)"),
        QStringLiteral("zstd: Copyright (c) Meta Platforms, Inc. and affiliates (BSD License)"),
    });

    const QString graphics = QStringLiteral("<b>") + AboutDialog::tr("Graphics and images:") +
        QStringLiteral("</b><br>&bull; ") +
        AboutDialog::tr("Icons by %1").arg(QStringLiteral("<a href='https://icons8.com'>icons8.com</a>"));

    return QStringLiteral("<html><body>") + paragraph(license) + paragraph(license_translations) +
           paragraph(developers) + paragraph(translators) + paragraph(third_party) +
           paragraph(graphics) + QStringLiteral("</body></html>");
}

QStringList makeServiceInformation()
{
    QString log_directory = base::logDirectory();
    if (log_directory.isEmpty())
        log_directory = base::defaultLogDirectory();

    QStringList lines;
    lines.append(AboutDialog::tr("Path: %1").arg(QCoreApplication::applicationFilePath()));
    lines.append(AboutDialog::tr("Compilation date: %1").arg(QStringLiteral(__DATE__).simplified()));
    lines.append(AboutDialog::tr("Compilation time: %1").arg(QStringLiteral(__TIME__)));
    lines.append(AboutDialog::tr("Git branch: %1").arg(QStringLiteral(KELTO_BUILD_GIT_BRANCH)));
    lines.append(AboutDialog::tr("Git commit: %1").arg(QStringLiteral(KELTO_BUILD_GIT_COMMIT)));
    lines.append(AboutDialog::tr("Logging directory: %1").arg(log_directory));
    lines.append(AboutDialog::tr("Logging file: %1").arg(base::logFilePath()));

    auto library = [&lines](const QString& name, const QString& version) {
        lines.append(AboutDialog::tr("%1 version: %2").arg(name, version));
    };
    library(QStringLiteral("asio"), QStringLiteral("%1.%2.%3")
        .arg(ASIO_VERSION / 100000).arg(ASIO_VERSION / 100 % 1000).arg(ASIO_VERSION % 100));
    library(QStringLiteral("curl"), QString::fromLatin1(curl_version()));
    library(QStringLiteral("libvpx"), QString::fromLatin1(vpx_codec_version_str()));
    library(QStringLiteral("libyuv"), QString::number(LIBYUV_VERSION));
    library(QStringLiteral("openssl"), QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)));
    library(QStringLiteral("opus"), QString::fromLatin1(opus_get_version_string()));
    library(QStringLiteral("protobuf"),
            QString::fromStdString(google::protobuf::internal::VersionString(GOOGLE_PROTOBUF_VERSION)));
    library(QStringLiteral("qt"), QString::fromLatin1(qVersion()));
    library(QStringLiteral("sqlite"), QStringLiteral(SQLITE_VERSION));
    library(QStringLiteral("zstd"), QString::fromLatin1(ZSTD_versionString()));
    return lines;
}

} // namespace

AboutDialog::AboutDialog(const QString& application_name, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::AboutDialog>())
{
    LOG(INFO) << "Ctor";
    ui->setupUi(this);

    ui->label_name->setText(application_name);
    ui->label_version->setText(tr("Version: %1 (%2)")
        .arg(QStringLiteral(KELTO_BUILD_VERSION_STRING), QSysInfo::buildCpuArchitecture()));

    ui->text_edit->setHtml(generalPage());
    ui->list_service->addItems(makeServiceInformation());

    connect(ui->list_service, &QListWidget::customContextMenuRequested,
            this, &AboutDialog::onServiceContextMenu);
    connect(ui->push_button_close, &QPushButton::clicked, this, [this]() {
        LOG(INFO) << "[ACTION] Close button clicked";
        close();
    });
}

AboutDialog::~AboutDialog()
{
    LOG(INFO) << "Dtor";
}

QStringList AboutDialog::serviceInformation() const
{
    QStringList lines;
    for (int i = 0; i < ui->list_service->count(); ++i)
        lines.append(ui->list_service->item(i)->text());
    return lines;
}

bool AboutDialog::saveServiceInformation(const QString& file_path) const
{
    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    {
        LOG(ERROR) << "Unable to open file:" << file.errorString();
        return false;
    }

    QTextStream stream(&file);
    for (const QString& line : serviceInformation())
        stream << line << '\n';
    stream.flush();
    file.close();
    if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError)
    {
        LOG(ERROR) << "Unable to write file:" << file.errorString();
        return false;
    }
    return true;
}

void AboutDialog::onServiceContextMenu(const QPoint& pos)
{
    LOG(INFO) << "[ACTION] Service context menu";

    QMenu menu;
    QAction* save_action = menu.addAction(tr("Save to file..."));
    connect(save_action, &QAction::triggered, this, &AboutDialog::saveToFile);
    menu.exec(ui->list_service->viewport()->mapToGlobal(pos));
}

void AboutDialog::saveToFile()
{
    LOG(INFO) << "[ACTION] Save action";

    const QString file_path = QFileDialog::getSaveFileName(
        this, tr("Save File"), QString(), tr("TXT files (*.txt)"));
    if (file_path.isEmpty())
    {
        LOG(INFO) << "File path not selected";
        return;
    }

    LOG(INFO) << "Selected file path:" << file_path;
    if (!saveServiceInformation(file_path))
        QMessageBox::warning(this, tr("Warning"), tr("Could not open file for writing."), QMessageBox::Ok);
}

} // namespace common
