// Draws bitmap 130 of the monitor program, the picture of its progress window:
// a printer with a page coming out, the product name and "Printing in
// progress", on black, 480 x 128, 24-bit. The committed 130.png was made with
// it; run it again after changing the picture:
//
//   QT_QPA_PLATFORM=offscreen build/bin/vardmonitor_makebitmap monitor/res/130.png
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 128;

void DrawPrinter(QPainter& p) {
    // Page going in at the back.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(QRectF(38, 14, 52, 30));

    // Body.
    QLinearGradient body(0, 40, 0, 92);
    body.setColorAt(0.0, QColor(120, 128, 140));
    body.setColorAt(1.0, QColor(62, 68, 78));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(18, 40, 92, 50), 8, 8);

    // Output slot and the printed page coming out of it.
    p.setBrush(QColor(30, 30, 34));
    p.drawRoundedRect(QRectF(30, 74, 68, 8), 3, 3);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(38, 78, 52, 38));
    p.setPen(QPen(QColor(150, 150, 150), 2));
    for (int y = 88; y <= 108; y += 6)
        p.drawLine(QPointF(44, y), QPointF(y == 108 ? 66 : 84, y));

    // Status light.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 220, 120));
    p.drawEllipse(QPointF(98, 52), 4, 4);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vardmonitor_makebitmap OUTPUT.png\n");
        return 2;
    }
    QGuiApplication app(argc, argv);

    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawPrinter(p);

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(44);
    name.setBold(true);
    p.setFont(name);
    p.setPen(Qt::white);
    p.drawText(QRect(136, 14, 330, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vardeo"));

    QFont status(QStringLiteral("DejaVu Sans"));
    status.setPixelSize(22);
    p.setFont(status);
    p.setPen(QColor(200, 200, 200));
    p.drawText(QRect(138, 72, 330, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Printing in progress"));
    p.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
