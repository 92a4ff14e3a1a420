// A label that looks and behaves like a web link: link colours, a hand cursor, a tooltip
// with the address, shrinking to its text, and opening the address in the web browser
// (desktop_opener.h does the opening) with a message when that fails.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>

namespace mirelqt {

class CLinkStatic : public QLabel {
    Q_OBJECT

public:
    explicit CLinkStatic(QWidget* parent = nullptr);

    // Runs once the control stands in its dialog with its text, font and geometry:
    // the address, the font, the fitted rectangle, the cursor and the tooltip.
    void Attach();

    void SetURL(const QString& address);
    QString GetURL() const { return m_url; }
    void SetUnderline(bool on);
    bool GetUnderline() const { return m_underline; }
    void SetVisited(bool on);
    bool GetVisited() const { return m_visited; }
    void SetAdjustToFit(bool on) { m_adjustToFit = on; }

    void PositionWindow();
    void SetDefaultCursor();

    // "Unable to open hyperlink:\n\n" and the text for the code.
    static QString OpenErrorText(int code);
    void ReportOpenError(int code);

    // The colour the text is drawn in now.
    QColor TextColour() const;
    bool IsOverControl() const { return m_overControl; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnClicked();
    void SetOverControl(bool over);

    QColor m_linkColour{0, 0, 238};
    QColor m_visitedColour{85, 26, 139};
    QColor m_hoverColour;
    bool m_overControl = false;
    bool m_visited = false;
    bool m_underline = true;
    bool m_adjustToFit = true;
    QString m_url;
    QFont m_font;
    std::optional<QCursor> m_hLinkCursor;
    bool m_attached = false;
};

}  // namespace mirelqt
