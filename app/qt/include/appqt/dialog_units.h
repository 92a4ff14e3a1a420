// Positions and sizes given in dialog units, turned into pixels by the dialog font's
// average character size, so the arrangement keeps its proportions under any font.
#pragma once

#include <QFont>
#include <QRect>

namespace mirelqt {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;  // horizontal: units * average character width / 4
    int Y(int units) const;  // vertical: units * character height / 8
    QRect Rect(int x, int y, int width, int height) const;

    int averageCharWidth() const { return m_charWidth; }
    int charHeight() const { return m_charHeight; }

private:
    int m_charWidth = 0;
    int m_charHeight = 0;
};

}  // namespace mirelqt
