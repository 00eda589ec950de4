#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QSvgRenderer;

// The program's pictures, compiled in under ":/art/":
//   icon.svg           the program's icon
//   info.svg           the about window's icon (an i in a speech bubble)
//   banner-upright.svg the maker's banner along the left edge of the about window
//   banner-flat.svg    the maker's banner on the main and options windows
//   photo-column.svg   the decorative photograph left in the main window
//   drop.svg           the drop target's symbol
//   folder-pick.svg    the "choose folder" symbol (a hand pointing right)
//   folder-open.svg    the "open folder" symbol
QString artPath(const QString& name);  // "icon" -> ":/art/icon.svg"
QIcon artIcon(const QString& name);

// A picture stretched over the whole widget, drawn sharp at every size and pixel ratio.
// Emits clicked() on a left click.
class ArtPicture : public QWidget {
    Q_OBJECT
public:
    explicit ArtPicture(const QString& name, QWidget* parent = nullptr);
    bool isValid() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSvgRenderer* m_renderer;
    bool m_pressed = false;
};

// The maker's banner, named "Image1", with its tooltip and the link pointer. The window
// connects clicked() to its Image1_Click, which calls OpenMakerHomePage().
enum class BannerForm { Flat, Upright };
ArtPicture* createMakerBanner(BannerForm form, QWidget* parent);
