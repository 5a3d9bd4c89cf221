#include "tests/support/desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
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

// The title bar: the frame above the window.
QRect title_bar(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    return QRect(frame.left(), frame.top(), frame.width(), window->geometry().top() - frame.top());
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

int shown_caption_width(QWidget* window) {
    if (!QTest::qWaitForWindowExposed(window) || !wait_until([&] { return title_bar(window).height() > 0; }))
        return -1;
    const QString caption = window->windowTitle();
    const QImage before = settled_title_bar(window, QImage());
    window->setWindowTitle(QString());
    const QImage blank = settled_title_bar(window, before);
    window->setWindowTitle(caption);
    const QImage shown = settled_title_bar(window, blank);
    if (before.isNull() || blank.isNull() || shown.isNull() || shown.size() != blank.size()) return -1;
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

int whole_caption_width(const QString& caption, const QWidget* like) {
    QWidget wide(nullptr, like->windowFlags());
    wide.setWindowTitle(caption);
    wide.setWindowIcon(like->windowIcon());
    const QRect area = like->screen()->availableGeometry();
    wide.setGeometry(area.left() + 20, area.top() + 40, area.width() - 40, 60);
    wide.show();
    const int width = shown_caption_width(&wide);
    wide.close();
    return width;
}

std::string caption_fault(QWidget* window) {
    const QString caption = window->windowTitle();
    const int shown = shown_caption_width(window);
    const int whole = whole_caption_width(caption, window);
    const std::string head = "the caption \"" + caption.toStdString() + "\" ";
    if (shown < 0 || whole <= 0) return head + "was not drawn by the window manager";
    // The text's shadow of the active window's title makes a pixel of difference.
    if (shown + 2 < whole)
        return head + "shows " + std::to_string(shown) + " pixels of its " + std::to_string(whole) + " in a window " +
               std::to_string(window->frameGeometry().width()) + " wide";
    return {};
}

}  // namespace ui_test
