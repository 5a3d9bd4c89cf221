// What the kit needs of the window system beneath the toolkit: every event it has sent up to a
// moment, and windows that another program destroyed. Both matter on X only; elsewhere the
// toolkit's own pass over its events is all there is.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_internal.h"

namespace ui {

namespace {

// How long pending events are waited for at most: the display server answers in a moment, and
// a server that does not answer ends the toolkit's connection (and the program) first.
constexpr int pending_events_patience_ms = 5000;

xcb_connection_t* x_connection() {
    auto* app = qGuiApp;
    if (app == nullptr) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

QWidget* top_level_of(xcb_window_t id) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const QWindow* handle = w->windowHandle();
        // winId would make a window that has none; only one that exists can be this one.
        if (handle != nullptr && handle->handle() != nullptr && handle->winId() == id) return w;
    }
    return nullptr;
}

// A window that another program destroyed (a tool that closes windows that way, as a window
// manager's last resort does) left the program waiting on a window nobody sees: a modal loop
// never ended, the copy of a setup went on. It is closed as its close box would close it. One
// that refuses ends without an answer when it is modal (a question that only its buttons answer:
// no answer leaves things as they were), and is made anew and shows again otherwise. One that a
// modal window (a box it owns) blocks is closed once that window is gone, as the toolkit holds
// back a close box's request on a blocked window: closed at once, it took the box that was
// still running with it (setup ended by an abort under its "Setup completed" box).
void close_destroyed(xcb_window_t id) {
    QPointer<QWidget> w = top_level_of(id);
    if (w == nullptr) return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != w) {
        QObject::connect(modal, &QObject::destroyed, qApp, [id] { close_destroyed(id); }, Qt::QueuedConnection);
        return;
    }
    w->close();
    if (w == nullptr || !w->isVisible()) return;
    const bool modal = w->isModal();
    QWindow* handle = w->windowHandle();
    w->hide();
    if (modal || w == nullptr) return;
    if (handle != nullptr) handle->destroy();
    w->show();
}

// Hears of windows that another program destroyed, and of the messages that mark how far the
// program has handled the display server's events. The toolkit's requests on a window that is
// gone fail, and are not worth a line each.
class window_system_filter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == 0) {
            const auto* error = static_cast<const xcb_generic_error_t*>(message);
            return gone_.count(error->resource_id) != 0;
        }
        if (kind == XCB_CLIENT_MESSAGE) {
            const auto* m = static_cast<const xcb_client_message_event_t*>(message);
            if (marker_ == XCB_ATOM_NONE || m->type != marker_) return false;
            reached_ = std::max(reached_, m->data.data32[0]);
            if (waiting_ != nullptr && reached_ >= wanted_) waiting_->quit();
            return true;
        }
        if (kind == XCB_DESTROY_NOTIFY) {
            const auto* d = static_cast<const xcb_destroy_notify_event_t*>(message);
            // The window's own notice (a parent hears of its children too).
            if (d->event == d->window && top_level_of(d->window) != nullptr) {
                gone_.insert(d->window);
                QMetaObject::invokeMethod(qApp, [id = d->window] { close_destroyed(id); }, Qt::QueuedConnection);
            }
        }
        return false;
    }

    // Every event the display server sent before this call has been handled once a message the
    // program sends itself through the server comes back: the server keeps the order.
    void wait_for_pending(xcb_connection_t* c) {
        if (marker_ == XCB_ATOM_NONE && !make_marker(c)) return;
        xcb_client_message_event_t m;
        std::memset(&m, 0, sizeof m);
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = own_window_;
        m.type = marker_;
        m.data.data32[0] = wanted_ = ++sent_;
        xcb_send_event(c, 0, own_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c);
        if (reached_ >= wanted_) return;
        QEventLoop loop;
        waiting_ = &loop;
        QTimer::singleShot(pending_events_patience_ms, &loop, &QEventLoop::quit);
        loop.exec();
        waiting_ = nullptr;
    }

private:
    // The marker's name, and a window of the program's own that nobody else knows of.
    bool make_marker(xcb_connection_t* c) {
        static const char name[] = "_TAM_PENDING_EVENTS";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (atom == nullptr || screen == nullptr) {
            std::free(atom);
            return false;
        }
        own_window_ = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, own_window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        marker_ = atom->atom;
        std::free(atom);
        return true;
    }

    std::set<xcb_window_t> gone_;
    xcb_atom_t marker_ = XCB_ATOM_NONE;
    xcb_window_t own_window_ = XCB_WINDOW_NONE;
    uint32_t sent_ = 0, wanted_ = 0, reached_ = 0;
    QEventLoop* waiting_ = nullptr;
};

window_system_filter* filter = nullptr;

}  // namespace

namespace detail {

void watch_window_system() {
    if (filter != nullptr || x_connection() == nullptr) return;
    filter = new window_system_filter;
    qApp->installNativeEventFilter(filter);
}

}  // namespace detail

void handle_pending_events() {
    if (QCoreApplication::instance() == nullptr) return;
    QCoreApplication::processEvents();
    if (xcb_connection_t* c = x_connection(); c != nullptr && filter != nullptr) filter->wait_for_pending(c);
    // What those events posted: the close of a window that was destroyed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace ui
