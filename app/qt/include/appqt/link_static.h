// A label that looks and behaves like a web link: link colours, a hand cursor, a tooltip
// with the address, shrinking to its text, and opening the address in the web browser.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace mirelqt {

class CLinkStatic : public QLabel {
    Q_OBJECT

public:
    // OpenAddress answers a value above this on success.
    static constexpr int kOpenSucceeded = 33;
    // The fallback's command line is assembled in this many bytes, the terminating zero included.
    static constexpr std::size_t kCommandLineBytes = 520;
    // A registered value is read as text of at most this many bytes, the terminating zero included.
    static constexpr std::size_t kRegistryValueBytes = 260;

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

    // Opens the address with the desktop's opener, started without a shell; when that cannot
    // start, runs the program registered for web pages. Above 32 on success, else an error code.
    static int OpenAddress(const QString& address);
    // The stand-in for the classes root of the original platform: ".htm" answers the desktop
    // entry registered for web pages (text/html in mimeapps.list), "<entry>\shell\open\command"
    // that entry's command line. 0 on success, else an error code.
    static int ReadRegistryDefault(const std::string& key, std::string& value);
    // Cuts the registered command line at its placeholder and appends a blank and the address.
    // False, and nothing to run, when the result would not fit the command line buffer.
    static bool BuildOpenCommand(const std::string& registered, const std::string& address, std::string& command);
    // Splits a command line into program and arguments (double quotes group, backslash escapes).
    static std::vector<std::string> SplitCommandLine(const std::string& command);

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
