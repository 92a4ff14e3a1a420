/*
 * Paints the program's icon in code, a landscape with a row of small cells, so no image file is
 * needed. The shapes are laid out on a 32 by 32 grid and scaled to the size asked for.
 */
#include "appqt/mirel_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelqt {

QPixmap DrawMirelIcon(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);

    // Frame and sky.
    painter.setPen(QPen(QColor(40, 40, 40), 1.5));
    painter.setBrush(QColor(120, 180, 235));
    painter.drawRect(QRectF(2, 4, 28, 24));

    // Sun.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 205, 40));
    painter.drawEllipse(QPointF(23, 10), 3.5, 3.5);

    // Hills.
    QPainterPath hills;
    // The outline stays just inside the frame's 1.5 wide line, whose inner edges lie at 2.75 and
    // 29.25.
    hills.moveTo(2.8, 22);
    hills.cubicTo(9, 12, 13, 13, 18, 20);
    hills.cubicTo(21, 16, 25, 15, 29.2, 19);
    hills.lineTo(29.2, 27.2);
    hills.lineTo(2.8, 27.2);
    hills.closeSubpath();
    painter.setBrush(QColor(60, 150, 70));
    painter.drawPath(hills);

    // The hidden bits: alternating light and dark cells along the bottom.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < 6; ++i) {
        // Bits are read from the lowest up: light, dark, light, light, dark, light.
        painter.setBrush((0b101101 >> i) & 1 ? QColor(250, 250, 250) : QColor(20, 60, 25));
        painter.drawRect(QRectF(5 + i * 4, 23, 3, 3));
    }
    return pixmap;
}

QIcon MirelIcon() {
    QIcon icon;
    icon.addPixmap(DrawMirelIcon(32));
    // Drawn afresh at 16 rather than shrunk from the larger pixmap.
    icon.addPixmap(DrawMirelIcon(16));
    return icon;
}

}  // namespace mirelqt
