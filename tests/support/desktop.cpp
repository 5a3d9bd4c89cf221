#include "tests/support/desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <functional>

#include "platform/ui/dialog.h"
#include "tests/support/ui_script.h"

namespace ui_test {

namespace {

// Waits for the window manager, which works at its own pace: no test asserts how long.
constexpr int patience_ms = 10000;

bool wait_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > patience_ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// The title bar: the frame above the window, as the platform window knows it now (the widget
// keeps a copy that may be older than the window manager's word on the frame).
QRect title_bar(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr) return {};
    const QRect frame = handle->frameGeometry();
    return QRect(frame.left(), frame.top(), frame.width(), handle->geometry().top() - frame.top());
}

QImage grab_title_bar(const QWidget* window) {
    const QRect bar = title_bar(window);
    const QRect screen = window->screen()->geometry();
    return window->screen()
        ->grabWindow(0, bar.x() - screen.x(), bar.y() - screen.y(), bar.width(), bar.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The title bar once the window manager has drawn it and stopped: three equal pictures in a row
// that differ from `before` (null when nothing has to change).
QImage settled_title_bar(const QWidget* window, const QImage& before) {
    QImage last;
    int same = 0;
    const bool settled = wait_until([&] {
        const QImage now = grab_title_bar(window);
        if (!before.isNull() && now == before) return false;
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 2;
    });
    return settled ? last : QImage();
}

}  // namespace

bool start_app_on_desktop() {
    const char* display = std::getenv("TAM_DESKTOP_DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    if (QApplication::instance() == nullptr) {
        setenv("DISPLAY", display, 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tam_desktop_test";
        static char* argv[] = {name, nullptr};
        ui::start(argc, argv);
        ui::set_power_service(&power());
    }
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

int shown_caption_width(QWidget* window, std::string* why) {
    const auto fail = [why](const std::string& what) {
        if (why != nullptr) *why = what;
        return -1;
    };
    if (!QTest::qWaitForWindowExposed(window)) return fail("the window was not shown");
    if (!wait_until([&] { return title_bar(window).height() > 0; })) return fail("no frame came around the window");
    const QString caption = window->windowTitle();
    // Measured again when the frame changed meanwhile (the window manager's account of it may
    // come after the window shows).
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QRect bar = title_bar(window);
        const QImage before = settled_title_bar(window, QImage());
        window->setWindowTitle(QString());
        const QImage blank = settled_title_bar(window, before);
        window->setWindowTitle(caption);
        const QImage shown = settled_title_bar(window, blank);
        if (before.isNull()) return fail("the title bar did not settle");
        if (blank.isNull()) return fail("the title bar did not change when the caption was taken away");
        if (shown.isNull()) return fail("the title bar did not change when the caption was put back");
        if (title_bar(window) != bar || shown.size() != blank.size() || shown.size() != before.size()) continue;
        int first = -1, last = -1;
        for (int x = 0; x < shown.width(); ++x)
            for (int y = 0; y < shown.height(); ++y)
                if (shown.pixel(x, y) != blank.pixel(x, y)) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return first < 0 ? 0 : last - first + 1;
    }
    return fail("the frame kept changing");
}

int whole_caption_width(const QString& caption, const QWidget* like, std::string* why) {
    QWidget wide(nullptr, like->windowFlags());
    wide.setWindowTitle(caption);
    wide.setWindowIcon(like->windowIcon());
    const QRect area = like->screen()->availableGeometry();
    wide.setGeometry(area.left() + 20, area.top() + 40, area.width() - 40, 60);
    wide.show();
    const int width = shown_caption_width(&wide, why);
    wide.close();
    return width;
}

std::string caption_fault(QWidget* window) {
    const QString caption = window->windowTitle();
    const std::string head = "the caption \"" + caption.toStdString() + "\" ";
    std::string why;
    const int shown = shown_caption_width(window, &why);
    if (shown < 0) return head + "could not be measured in its window: " + why;
    const int whole = whole_caption_width(caption, window, &why);
    if (whole < 0) return head + "could not be measured in a wide window: " + why;
    // The text's shadow of the active window's title makes a pixel of difference.
    if (shown + 2 < whole)
        return head + "shows " + std::to_string(shown) + " pixels of its " + std::to_string(whole) + " in a window " +
               std::to_string(title_bar(window).width()) + " wide";
    return {};
}

}  // namespace ui_test
