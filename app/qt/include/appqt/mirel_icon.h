// The program's icon, drawn at start-up: a small landscape picture with a row of
// bits hidden along its lower edge.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace mirelqt {

QPixmap DrawMirelIcon(int size);
// 32 x 32 and 16 x 16 images, the sizes a window icon is asked for.
QIcon MirelIcon();

}  // namespace mirelqt
