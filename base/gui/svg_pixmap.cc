#include "base/gui/svg_pixmap.h"

#include "base/gui/gui_application.h"
#include "base/logging.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace base {

QByteArray svgData(const QString& path)
{
    if (!qobject_cast<GuiApplication*>(QCoreApplication::instance()))
    {
        LOG(ERROR) << "Invalid application instance";
        return {};
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        LOG(ERROR) << "Unable to open svg file:" << path << "(" << file.errorString() << ")";
        return {};
    }

    QByteArray data = file.readAll();
    if (data.isEmpty())
        LOG(ERROR) << "Empty svg file:" << path;
    return data;
}

QPixmap svgPixmap(const QString& path, const QSize& size)
{
    const QByteArray data = svgData(path);
    if (data.isEmpty())
    {
        LOG(ERROR) << "Empty svg file:" << path;
        return QPixmap();
    }

    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);

    QSvgRenderer renderer(data);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

} // namespace base
