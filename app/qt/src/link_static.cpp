/*
 * A label that behaves as a hyperlink: it shrinks to its text, changes colour under the mouse, and
 * opens its address on a left click. The setters may be called before or after Attach; before it
 * they only store their values, and Attach applies them. A click goes through
 * desktop::OpenAddress, whose result either marks the link visited or leads to a beep and a
 * message box.
 */
#include "appqt/link_static.h"

#include "appqt/desktop_opener.h"
#include "appqt/prompts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace mirelqt {

CLinkStatic::CLinkStatic(QWidget* parent)
    : QLabel(parent), m_hoverColour(QApplication::palette().color(QPalette::Highlight)) {
    // Without tracking, move events arrive only while a button is held down.
    setMouseTracking(true);
}

void CLinkStatic::Attach() {
    // Address and text stand in for each other: whichever is empty takes the other's value.
    if (m_url.isEmpty()) m_url = text();
    if (text().isEmpty()) setText(m_url);
    m_font = font();
    m_font.setUnderline(m_underline);
    setFont(m_font);
    // Must be set before PositionWindow, which does nothing on an unattached link; the font is set
    // earlier still, because the text is measured with it.
    m_attached = true;
    PositionWindow();
    SetDefaultCursor();
    setToolTip(m_url);
}

void CLinkStatic::SetURL(const QString& address) {
    m_url = address;
    if (m_attached) {
        PositionWindow();
        setToolTip(m_url);
    }
}

void CLinkStatic::SetUnderline(bool on) {
    m_underline = on;
    if (m_attached) {
        m_font = font();
        m_font.setUnderline(on);
        setFont(m_font);
        repaint();
    }
}

void CLinkStatic::SetVisited(bool on) {
    m_visited = on;
    if (m_attached) repaint();
}

void CLinkStatic::PositionWindow() {
    if (!m_attached || !m_adjustToFit) return;
    QRect rect = geometry();
    const QFontMetrics metrics(m_font);
    const int textWidth = metrics.horizontalAdvance(text());
    const int textHeight = metrics.height();
    const Qt::Alignment align = alignment();

    if (align & Qt::AlignVCenter) {
        const int dy = (rect.height() - textHeight) / 2;
        // Trims both sides equally, so the centre stays put: a height of 30 with text 16 high
        // gives dy = 7 and leaves 16.
        rect.adjust(0, dy, 0, -dy);
    } else {
        rect.setHeight(textHeight);
    }
    if (align & Qt::AlignHCenter) {
        const int dx = (rect.width() - textWidth) / 2;
        // Text wider than the control makes dx negative and widens it: width 100 with text 120
        // gives dx = -10, ten pixels more on each side.
        rect.adjust(dx, 0, -dx, 0);
    } else if (align & Qt::AlignRight) {
        // The right edge stays fixed: left 40, width 157 and text 100 move the left edge to 97.
        rect.setLeft(rect.left() + rect.width() - textWidth);
    } else {
        rect.setWidth(textWidth);
    }
    setGeometry(rect);
}

void CLinkStatic::SetDefaultCursor() {
    // The desktop's own pointing hand stands in for the help viewer's cursor.
    if (!m_hLinkCursor) m_hLinkCursor = QCursor(Qt::PointingHandCursor);
    setCursor(*m_hLinkCursor);
}

QColor CLinkStatic::TextColour() const {
    // Hovering takes precedence over the visited colour.
    if (m_overControl) return m_hoverColour;
    return m_visited ? m_visitedColour : m_linkColour;
}

void CLinkStatic::paintEvent(QPaintEvent*) {
    // Transparent: only the text is drawn, so the dialog's background shows through.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(TextColour());
    painter.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

void CLinkStatic::SetOverControl(bool over) {
    // Move events come in a stream; only a real change is worth a repaint.
    if (m_overControl == over) return;
    m_overControl = over;
    repaint();
}

void CLinkStatic::mouseMoveEvent(QMouseEvent* event) {
    QLabel::mouseMoveEvent(event);
    // While a button is held, the label keeps receiving moves from outside its bounds, so the
    // position has to be checked.
    SetOverControl(rect().contains(event->position().toPoint()));
}

void CLinkStatic::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    SetOverControl(true);
}

void CLinkStatic::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    SetOverControl(false);
}

void CLinkStatic::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Releasing outside the label cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) OnClicked();
}

void CLinkStatic::OnClicked() {
    const int result = desktop::OpenAddress(m_url.toStdString());
    // The mark follows the latest attempt, so a failure clears an earlier success.
    m_visited = desktop::OpenSucceeded(result);
    if (m_visited) {
        SetVisited(true);
    } else {
        QApplication::beep();
        ReportOpenError(result);
    }
}

QString CLinkStatic::OpenErrorText(int code) {
    const char* text = desktop::OpenFailureReason(code);
    // A code without a reason is shown by number, for example "Unknown Error (-5) occurred."
    const QString reason = text ? QString::fromUtf8(text) : QStringLiteral("Unknown Error (%1) occurred.").arg(code);
    return QStringLiteral("Unable to open hyperlink:\n\n") + reason;
}

void CLinkStatic::ReportOpenError(int code) {
    Prompts::Message(window(), OpenErrorText(code), mirel::MessageButtons::Ok);
}

}  // namespace mirelqt
