#include "gui/artwidgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

QString artPath(const QString& name) {
    return QStringLiteral(":/art/") + name + QStringLiteral(".svg");
}

QIcon artIcon(const QString& name) { return QIcon(artPath(name)); }

ArtPicture::ArtPicture(const QString& name, QWidget* parent)
    : QWidget(parent), m_renderer(new QSvgRenderer(artPath(name), this)) {}

bool ArtPicture::isValid() const { return m_renderer->isValid(); }

void ArtPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    m_renderer->render(&p, QRectF(rect()));
}

void ArtPicture::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ArtPicture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint())) emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

ArtPicture* createMakerBanner(BannerForm form, QWidget* parent) {
    auto* banner = new ArtPicture(
        form == BannerForm::Flat ? QStringLiteral("banner-flat") : QStringLiteral("banner-upright"),
        parent);
    banner->setObjectName(QStringLiteral("Image1"));
    banner->setToolTip(QStringLiteral(
        "Klicken Sie hier, um noch mehr interessante Tervano-Programme kennenzulernen ..."));
    banner->setCursor(Qt::PointingHandCursor);
    return banner;
}
