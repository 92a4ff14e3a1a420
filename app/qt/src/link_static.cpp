#include "appqt/link_static.h"

#include "appqt/prompts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace mirelqt {

namespace {

// Result codes of the original shell that our failures are reported with.
constexpr int kOutOfResources = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kNotEnoughMemory = 8;
constexpr int kBadExecutable = 11;
constexpr int kSharingViolation = 26;
// Registry answers.
constexpr int kMoreData = 234;

// The shell's texts for the codes it documents.
const char* ShellErrorText(int code) {
    switch (code) {
    case 0: return "The operating system is out\nof memory or resources.";
    case 2: return "The specified file was not found.";
    case 3: return "The specified path was not found.";
    case 5: return "The operating system denied\naccess to the specified file.";
    case 8: return "There was not enough memory to complete the operation.";
    case 11: return "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
    case 26: return "A sharing violation occurred. ";
    case 27: return "The filename association is\nincomplete or invalid.";
    case 28: return "The DDE transaction could not\nbe completed because the request timed out.";
    case 29: return "The DDE transaction failed.";
    case 30: return "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
    case 31: return "There is no application associated\nwith the given filename extension.";
    case 32: return "The specified dynamic-link library was not found.";
    default: return nullptr;
    }
}

// Why a program could not be started, as the shell's code with the same meaning; the rest
// as the negated errno, which no row of the table claims and which is never a success.
int CodeForErrno(int error) {
    switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM: return kAccessDenied;
    case ENOMEM: return kNotEnoughMemory;
    case EAGAIN: return kOutOfResources;
    case ENOEXEC: return kBadExecutable;
    case ETXTBSY: return kSharingViolation;
    default: return -error;
    }
}

// Starts a program with its arguments, without a shell, and does not wait for it.
// 0 when it runs, else the errno of the failure.
int StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) return ENOENT;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args.front(), nullptr, nullptr, args.data(), environ);
    if (error != 0) return error;
    // The child outlives this call; collect its exit so it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string Home() { return EnvOr("HOME", ""); }

std::vector<std::string> DataDirs() {
    std::vector<std::string> dirs{EnvOr("XDG_DATA_HOME", Home() + "/.local/share")};
    for (const std::string& dir : SplitList(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        dirs.push_back(dir);
    return dirs;
}

// The value of key in [group] of a desktop-style key file; false when there is none.
bool ReadKeyFileValue(const std::string& path, const std::string& group, const std::string& key, std::string& value) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[" + group + "]";
            continue;
        }
        if (!inGroup) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        std::size_t start = equals + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        value = line.substr(start);
        return true;
    }
    return false;
}

// The general escapes of key file strings: \s \n \t \r and \\.
std::string UnescapeKeyFileString(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += next; break;
        }
    }
    return out;
}

std::string FindDesktopEntry(const std::string& id) {
    if (id.find('/') != std::string::npos) return {};
    for (const std::string& dir : DataDirs()) {
        const std::string path = dir + "/applications/" + id;
        if (std::ifstream(path)) return path;
    }
    return {};
}

// The desktop entry registered as the default for web pages.
bool DefaultWebPageEntry(std::string& id) {
    std::vector<std::string> lists{EnvOr("XDG_CONFIG_HOME", Home() + "/.config") + "/mimeapps.list"};
    for (const std::string& dir : SplitList(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg"), ':'))
        lists.push_back(dir + "/mimeapps.list");
    for (const std::string& dir : DataDirs()) lists.push_back(dir + "/applications/mimeapps.list");
    for (const std::string& list : lists) {
        std::string value;
        if (!ReadKeyFileValue(list, "Default Applications", "text/html", value)) continue;
        for (const std::string& candidate : SplitList(value, ';')) {
            if (!FindDesktopEntry(candidate).empty()) {
                id = candidate;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

CLinkStatic::CLinkStatic(QWidget* parent)
    : QLabel(parent), m_hoverColour(QApplication::palette().color(QPalette::Highlight)) {
    setMouseTracking(true);
}

void CLinkStatic::Attach() {
    if (m_url.isEmpty()) m_url = text();
    if (text().isEmpty()) setText(m_url);
    m_font = font();
    m_font.setUnderline(m_underline);
    setFont(m_font);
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
        rect.adjust(0, dy, 0, -dy);
    } else {
        rect.setHeight(textHeight);
    }
    if (align & Qt::AlignHCenter) {
        const int dx = (rect.width() - textWidth) / 2;
        rect.adjust(dx, 0, -dx, 0);
    } else if (align & Qt::AlignRight) {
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
    if (m_overControl == over) return;
    m_overControl = over;
    repaint();
}

void CLinkStatic::mouseMoveEvent(QMouseEvent* event) {
    QLabel::mouseMoveEvent(event);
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
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) OnClicked();
}

void CLinkStatic::OnClicked() {
    const int result = OpenAddress(m_url);
    m_visited = result > 32;
    if (m_visited) {
        SetVisited(true);
    } else {
        QApplication::beep();
        ReportOpenError(result);
    }
}

int CLinkStatic::OpenAddress(const QString& address) {
    const std::string url = address.toStdString();
    const int error = StartDetached({"xdg-open", url});
    if (error == 0) return kOpenSucceeded;
    const int shellResult = CodeForErrno(error);

    std::string documentType;
    if (ReadRegistryDefault(".htm", documentType) != 0) return shellResult;
    std::string registered;
    if (ReadRegistryDefault(documentType + "\\shell\\open\\command", registered) != 0) return shellResult;
    std::string command;
    if (!BuildOpenCommand(registered, url, command)) return shellResult;
    const int runError = StartDetached(SplitCommandLine(command));
    return runError == 0 ? kOpenSucceeded : CodeForErrno(runError);
}

int CLinkStatic::ReadRegistryDefault(const std::string& key, std::string& value) {
    static const std::string kCommandSuffix = "\\shell\\open\\command";
    std::string found;
    if (key == ".htm") {
        if (!DefaultWebPageEntry(found)) return kFileNotFound;
    } else if (key.size() > kCommandSuffix.size() &&
               key.compare(key.size() - kCommandSuffix.size(), kCommandSuffix.size(), kCommandSuffix) == 0) {
        const std::string path = FindDesktopEntry(key.substr(0, key.size() - kCommandSuffix.size()));
        if (path.empty() || !ReadKeyFileValue(path, "Desktop Entry", "Exec", found)) return kFileNotFound;
        found = UnescapeKeyFileString(found);
    } else {
        return kFileNotFound;
    }
    if (found.size() + 1 > kRegistryValueBytes) return kMoreData;
    value = found;
    return 0;
}

bool CLinkStatic::BuildOpenCommand(const std::string& registered, const std::string& address, std::string& command) {
    // Placeholders for the address: the original's %1 and the desktop entries' %u %U %f %F.
    static const char* const kPlaceholders[] = {"%1", "%u", "%U", "%f", "%F"};
    auto first = [&](bool quoted) {
        std::size_t at = std::string::npos;
        for (const char* placeholder : kPlaceholders) {
            const std::string needle = quoted ? "\"" + std::string(placeholder) + "\"" : std::string(placeholder);
            at = std::min(at, registered.find(needle));
        }
        return at;
    };
    std::size_t cut = first(true);
    if (cut == std::string::npos) cut = first(false);
    std::string line = registered.substr(0, cut);
    line += ' ';
    line += address;
    // A truncated command line would run something else than registered: refuse it instead.
    if (line.size() + 1 > kCommandLineBytes) return false;
    command = line;
    return true;
}

std::vector<std::string> CLinkStatic::SplitCommandLine(const std::string& command) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
        if (i == command.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < command.size(); ++i) {
            const char c = command[i];
            if (quoted) {
                if (c == '\\' && i + 1 < command.size()) {
                    arg += command[++i];
                } else if (c == '"') {
                    quoted = false;
                } else {
                    arg += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                arg += c;
            }
        }
        args.push_back(arg);
    }
    return args;
}

QString CLinkStatic::OpenErrorText(int code) {
    const char* text = ShellErrorText(code);
    const QString reason = text ? QString::fromUtf8(text) : QStringLiteral("Unknown Error (%1) occurred.").arg(code);
    return QStringLiteral("Unable to open hyperlink:\n\n") + reason;
}

void CLinkStatic::ReportOpenError(int code) {
    Prompts::Message(window(), OpenErrorText(code), mirel::MessageButtons::Ok);
}

}  // namespace mirelqt
