// Renders an SVG file to a PNG of a given width (height from the view box),
// on a transparent background. Used to make the committed watermark image
// from its SVG source:
//   g++ -std=c++20 -fPIC tools/brand/render_svg_png.cpp $(pkg-config --cflags --libs Qt6Svg Qt6Gui) -o /tmp/render
//   /tmp/render resources/assets/images/watermark.svg resources/assets/images/watermark.png 768
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s in.svg out.png width\n", argv[0]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int width = QByteArray(argv[3]).toInt();
    const QRectF box = renderer.viewBoxF();
    const int height = qRound(width * box.height() / box.width());
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
