#include "appqt/dialog_units.h"

#include <QFontMetrics>

namespace mirelqt {

namespace {

// Rounded like a MulDiv: (a * b + c / 2) / c, all positive here.
int Scale(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width over the 52 letters, rounded to whole pixels.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_charWidth = std::max(1, (letters / 26 + 1) / 2);
    m_charHeight = std::max(1, metrics.height());
}

int DialogUnits::X(int units) const { return Scale(units, m_charWidth, 4); }
int DialogUnits::Y(int units) const { return Scale(units, m_charHeight, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

}  // namespace mirelqt
