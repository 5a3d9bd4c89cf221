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
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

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

// The display and screen the tests' windows go to: TAM_DESKTOP_DISPLAY, on its screen
// TAM_DESKTOP_SCREEN when that names one (a smaller screen of the same server, with a window
// manager of its own).
std::string desktop_display() {
    const char* display = std::getenv("TAM_DESKTOP_DISPLAY");
    const char* screen = std::getenv("TAM_DESKTOP_SCREEN");
    if (display == nullptr || *display == '\0') return {};
    return screen != nullptr && *screen != '\0' ? std::string(display) + "." + screen : std::string(display);
}

// The tests' own connection to the desktop's display, beside the toolkit's: it talks to the
// window manager as other programs do. `screen` is the number of the display's screen.
xcb_connection_t* connection(int* screen = nullptr) {
    static int number = 0;
    static xcb_connection_t* c = [] {
        xcb_connection_t* made = xcb_connect(desktop_display().c_str(), &number);
        return xcb_connection_has_error(made) ? nullptr : made;
    }();
    if (screen != nullptr) *screen = number;
    return c;
}

// The root window of the screen the tests' windows are on (a message to the window manager of
// another screen reaches nobody who knows the window).
xcb_window_t root_window(xcb_connection_t* c) {
    int screen = 0;
    connection(&screen);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; it.rem > 0 && screen > 0; --screen) xcb_screen_next(&it);
    return it.data->root;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// A message to the window manager about `window`, sent to the root window as the conventions of
// desktops have it.
void tell_window_manager(xcb_connection_t* c, xcb_window_t window, const char* what, uint32_t first, uint32_t second) {
    xcb_client_message_event_t m;
    std::memset(&m, 0, sizeof m);
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = atom(c, what);
    m.data.data32[0] = first;
    m.data.data32[1] = second;
    xcb_send_event(c, 0, root_window(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(c);
}

// A point of the screen in its own pixels, from the toolkit's coordinates (which a scale factor
// makes larger than those).
int screen_pixels(int logical, qreal ratio) { return qRound(logical * ratio); }

}  // namespace

bool start_app_on_desktop() {
    const std::string display = desktop_display();
    if (display.empty()) return false;
    if (QApplication::instance() == nullptr) {
        setenv("DISPLAY", display.c_str(), 1);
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

QRect settled_frame(QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (!QTest::qWaitForWindowExposed(window) || handle == nullptr) return {};
    if (!wait_until([&] { return !handle->frameMargins().isNull(); })) return {};
    QRect last;
    int same = 0;
    const bool settled = wait_until([&] {
        const QRect now = handle->frameGeometry();
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 3;
    });
    return settled ? last : QRect();
}

bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0; }

unsigned long x_window(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle != nullptr && handle->handle() != nullptr ? static_cast<unsigned long>(handle->winId()) : 0;
}

bool window_manager_round_trip() {
    xcb_connection_t* c = connection();
    if (c == nullptr) return false;
    // A window of our own that is never shown, whose frame the window manager is asked for.
    const xcb_window_t probe = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root_window(c), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    tell_window_manager(c, probe, "_NET_REQUEST_FRAME_EXTENTS", 0, 0);
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < patience_ms) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                answered = answered || (p->window == probe && p->atom == extents);
            }
            std::free(e);
        }
        if (!answered) {
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, 100);
        }
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return answered;
}

bool click_close_box(QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr) return false;
    // openbox's buttons are as tall as the title bar less its padding, the close box the last
    // at the right: the middle of its square at the bar's right end is on it.
    const qreal ratio = window->devicePixelRatioF();
    const QRect outer = handle->frameGeometry();
    const int title = screen_pixels(handle->geometry().top() - outer.top(), ratio);
    const int right = screen_pixels(outer.x() + outer.width(), ratio) - 1;
    const int x = right - title / 2;
    const int y = screen_pixels(outer.y(), ratio) + title / 2;
    return title > 0 && xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1") &&
           window_manager_round_trip();
}

bool ask_window_manager_to_close(QWidget* window) {
    xcb_connection_t* c = connection();
    const unsigned long id = x_window(window);
    if (c == nullptr || id == 0) return false;
    // The time, then who asks: 2, a pager (the user's own request).
    tell_window_manager(c, static_cast<xcb_window_t>(id), "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2);
    return window_manager_round_trip();
}

bool destroy_window(QWidget* window) {
    const unsigned long id = x_window(window);
    return id != 0 && xdotool("windowclose " + std::to_string(id));
}

reserved_edges::reserved_edges(const QMargins& edges) {
    QScreen* screen = QGuiApplication::primaryScreen();
    xcb_connection_t* c = connection();
    whole_ = screen->availableGeometry();
    if (c == nullptr) return;
    panel_ = new QWidget(nullptr, Qt::Window);
    panel_->resize(40, 40);
    panel_->show();
    if (!QTest::qWaitForWindowExposed(panel_)) return;
    const qreal ratio = screen->devicePixelRatio();
    const int width = screen_pixels(screen->geometry().width(), ratio);
    const int height = screen_pixels(screen->geometry().height(), ratio);
    // Left, right, top and bottom, then where along its edge each lies.
    const uint32_t strut[12] = {uint32_t(edges.left()),  uint32_t(edges.right()), uint32_t(edges.top()),
                                uint32_t(edges.bottom()), 0, uint32_t(height - 1), 0, uint32_t(height - 1),
                                0, uint32_t(width - 1), 0, uint32_t(width - 1)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(x_window(panel_)),
                        atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_flush(c);
    reserved_ = wait_until([&] { return screen->availableGeometry() != whole_; });
}

reserved_edges::~reserved_edges() {
    delete panel_;
    wait_until([&] { return QGuiApplication::primaryScreen()->availableGeometry() == whole_; });
}

}  // namespace ui_test
