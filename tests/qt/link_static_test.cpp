#include "appqt/about_dlg.h"
#include "appqt/link_static.h"
#include "appqt/prompts.h"
#include "desktop_env.h"
#include "qt_app.h"
#include "test_support.h"

#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using mirelqt::CAboutDlg;
using mirelqt::CLinkStatic;
using mirelqt::Prompts;
using qttest::AwaitFile;
using qttest::WriteRecorder;
using qttest::WriteText;

namespace {

// True when some pixel of the rendered widget has exactly this colour.
bool Shows(QWidget& widget, const QColor& colour) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == colour) return true;
    return false;
}

void MoveMouse(QWidget& widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

void Click(QWidget& widget) {
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

// The widget on a scratch desktop: prompts are scripted and recorded.
class LinkOpenTest : public qttest::DesktopTest {
protected:
    void SetUp() override {
        qttest::App();
        Prompts::clear();
        DesktopTest::SetUp();
    }
    void TearDown() override { Prompts::clear(); }
};

}  // namespace

TEST(LinkStatic, FailureTexts) {
    const struct {
        int code;
        const char* reason;
    } cases[] = {
        {0, "The operating system is out\nof memory or resources."},
        {2, "The specified file was not found."},
        {26, "A sharing violation occurred. "},
        {32, "The specified dynamic-link library was not found."},
        {4, "Unknown Error (4) occurred."},
        {33, "Unknown Error (33) occurred."},
        {-7, "Unknown Error (-7) occurred."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLinkStatic::OpenErrorText(c.code).toStdString(),
                  std::string("Unable to open hyperlink:\n\n") + c.reason)
            << c.code;
    }
}

TEST(LinkStatic, AboutBoxLinkColoursCursorAndTooltip) {
    qttest::App();
    CAboutDlg about;
    about.show();
    CLinkStatic& link = about.link();
    const QString address = QString::fromLatin1(CAboutDlg::kMakerAddress);
    EXPECT_EQ(link.text(), address);
    EXPECT_EQ(link.GetURL(), address);
    EXPECT_EQ(link.toolTip(), address);
    EXPECT_FALSE(link.font().underline());
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

    const QColor linkColour(0, 0, 238), visited(85, 26, 139);
    const QColor hover = QApplication::palette().color(QPalette::Highlight);
    ASSERT_NE(hover, linkColour);
    EXPECT_TRUE(Shows(link, linkColour));

    MoveMouse(link, QPoint(1, 1));
    EXPECT_TRUE(link.IsOverControl());
    EXPECT_TRUE(Shows(link, hover));
    EXPECT_FALSE(Shows(link, linkColour));

    // Still moving, but outside the control: it lets go.
    MoveMouse(link, QPoint(link.width() + 5, 1));
    EXPECT_FALSE(link.IsOverControl());
    EXPECT_TRUE(Shows(link, linkColour));

    MoveMouse(link, QPoint(1, 1));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_TRUE(Shows(link, linkColour));

    link.SetVisited(true);
    EXPECT_TRUE(Shows(link, visited));
    EXPECT_FALSE(Shows(link, linkColour));
}

TEST(LinkStatic, ShrinksToItsTextByAlignment) {
    qttest::App();
    QWidget parent;
    parent.resize(400, 200);
    const QRect box(50, 40, 300, 30);
    const struct {
        Qt::Alignment align;
        const char* name;
    } cases[] = {
        {Qt::AlignLeft | Qt::AlignTop, "left"},
        {Qt::AlignRight | Qt::AlignTop, "right"},
        {Qt::AlignHCenter | Qt::AlignVCenter, "centred"},
    };
    for (const auto& c : cases) {
        CLinkStatic link(&parent);
        link.setText(QStringLiteral("https://a.example/"));
        link.setAlignment(c.align);
        link.setGeometry(box);
        link.Attach();
        const QFontMetrics metrics(link.font());
        const int w = metrics.horizontalAdvance(link.text()), h = metrics.height();
        const QRect fitted = link.geometry();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitted.width(), c.align & Qt::AlignHCenter ? box.width() - 2 * ((box.width() - w) / 2) : w);
        EXPECT_EQ(fitted.height(), c.align & Qt::AlignVCenter ? box.height() - 2 * ((box.height() - h) / 2) : h);
        if (c.align & Qt::AlignRight) {
            EXPECT_EQ(fitted.x() + fitted.width(), box.x() + box.width());
        } else if (c.align & Qt::AlignHCenter) {
            EXPECT_EQ(fitted.x(), box.x() + (box.width() - w) / 2);
            EXPECT_EQ(fitted.y(), box.y() + (box.height() - h) / 2);
        } else {
            EXPECT_EQ(fitted.topLeft(), box.topLeft());
        }
    }

    // An empty control shows its address; the address comes from the text otherwise.
    CLinkStatic empty(&parent);
    empty.SetURL(QStringLiteral("https://b.example/"));
    empty.Attach();
    EXPECT_EQ(empty.text(), QStringLiteral("https://b.example/"));
    EXPECT_TRUE(empty.font().underline());
}

TEST_F(LinkOpenTest, OpensWithTheDesktopOpener) {
    const std::string record = dir_ / "opened";
    WriteRecorder(dir_ / "bin/xdg-open", record);
    CLinkStatic link;
    link.setText(QStringLiteral("https://a.example/?q=1&r=$HOME;x"));
    link.Attach();
    link.show();
    Click(link);
    // The address reaches the opener as one argument, untouched by any shell.
    EXPECT_EQ(AwaitFile(record), "https://a.example/?q=1&r=$HOME;x\n");
    EXPECT_TRUE(link.GetVisited());
    EXPECT_EQ(link.TextColour(), QColor(85, 26, 139));
    EXPECT_TRUE(Prompts::takeShown().empty());
}

TEST_F(LinkOpenTest, FailureIsReportedAndNotVisited) {
    CLinkStatic link;
    link.setText(QStringLiteral("https://a.example/"));
    link.Attach();
    link.show();

    struct Case {
        const char* name;
        std::string registered;  // "" = no browser registered
        const char* reason;
    };
    const std::string tooLong = "web " + std::string(300, 'o');
    WriteText(dir_ / "plain", "a file, not a folder");
    const Case cases[] = {
        {"nothing to open with", "", "The specified file was not found."},
        // The registered program cannot run: that run's code.
        {"registered browser missing", (dir_ / "web") + " %u", "The specified file was not found."},
        {"registered path blocked by a file", (dir_ / "plain/web") + " %u", "The specified path was not found."},
        // A registered value longer than can be read counts as none.
        {"registered line too long", tooLong, "The specified file was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.registered.empty()) RegisterBrowser(c.registered);
        Prompts::setNextAnswer(mirel::MessageAnswer::Ok);
        Click(link);
        const auto shown = Prompts::takeShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].isMessage);
        EXPECT_EQ(shown[0].buttons, mirel::MessageButtons::Ok);
        EXPECT_EQ(shown[0].caption, Prompts::Caption());
        EXPECT_EQ(shown[0].text.toStdString(), std::string("Unable to open hyperlink:\n\n") + c.reason);
        EXPECT_FALSE(link.GetVisited());
        EXPECT_EQ(link.TextColour(), QColor(0, 0, 238));
    }
}
