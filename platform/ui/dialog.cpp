#include "platform/ui/dialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QValidator>
#include <QWhatsThis>
#include <QWindow>
#include <fontconfig/fontconfig.h>
#include <qdrawutil.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/dialog_internal.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"

namespace ui {
namespace detail {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ss(const QString& s) { return s.toStdString(); }

std::vector<dialog_state*>& open_list() {
    static std::vector<dialog_state*> list;
    return list;
}

std::function<void()>& modal_observer() {
    static std::function<void()> observer;
    return observer;
}

std::string& help_path() {
    static std::string path;
    return path;
}

// "&Save" shows "Save" with S marked; where Qt shows no mark (a label without a buddy), the
// marks are taken out and "&&" becomes "&".
std::string strip_prefix(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Text with "\r\n" line ends as Qt shows it.
QString plain_lines(std::string_view text) {
    QString s = qs(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// Refuses typing that would make the text longer than the limit, as an edit's text limit
// does; text set by the program is never cut.
class limit_validator : public QValidator {
public:
    limit_validator(QLineEdit* edit, int limit)
        : QValidator(edit), limit_(limit), length_(edit->text().size()) {
        QObject::connect(edit, &QLineEdit::textChanged, this,
                         [this](const QString& text) { length_ = text.size(); });
    }
    State validate(QString& input, int&) const override {
        if (program_) return Acceptable;
        return input.size() > limit_ && input.size() > length_ ? Invalid : Acceptable;
    }
    // Sets a text as the program does, beyond the limit if need be.
    static void set(QLineEdit* edit, const QString& text) {
        auto* v = dynamic_cast<const limit_validator*>(edit->validator());
        if (v != nullptr) v->program_ = true;
        edit->setText(text);
        if (v != nullptr) v->program_ = false;
    }

private:
    mutable bool program_ = false;
    int limit_;
    qsizetype length_;  // of the text before the change being validated
};

bool takes_focus(control kind) {
    return kind == control::edit || kind == control::combo_list || kind == control::list_box ||
           kind == control::list_view || kind == control::trackbar;
}

int virtual_key(int qt_key) {
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return 'A' + (qt_key - Qt::Key_A);
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return '0' + (qt_key - Qt::Key_0);
    switch (qt_key) {
    case Qt::Key_Delete: return key_delete;
    case Qt::Key_Up: return key_up;
    case Qt::Key_Down: return key_down;
    case Qt::Key_F1: return key_f1;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_End: return 0x23;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Space: return 0x20;
    default: return 0;
    }
}

// Text broken at blanks into lines no wider than `width` pixels.
QString wrapped(const QString& text, int width) {
    if (width <= 0) return text;
    const QFontMetrics metrics(QToolTip::font());
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '))) {
            const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            if (!current.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
                out << current;
                current = word;
            } else {
                current = candidate;
            }
        }
        out << current;
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace

help_clicks::help_clicks(QWidget* top) : top_(top) { top->installEventFilter(this); }

bool help_clicks::eventFilter(QObject* object, QEvent* event) {
    if (object == top_) {
        // Installing again replaces the earlier installation.
        if (event->type() == QEvent::Show)
            if (QWindow* handle = top_->windowHandle()) handle->installEventFilter(this);
        return false;
    }
    return object == top_->windowHandle() && take(event);
}

bool help_clicks::take(QEvent* event) {
    QWidget* top = top_;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type != QEvent::MouseButtonRelease && QWhatsThis::inWhatsThisMode()) {
        const QPoint global = mouse->globalPosition().toPoint();
        QWidget* target = top->childAt(top->mapFromGlobal(global));
        if (target == nullptr) target = top;
        // Delivered as the toolkit delivers its own: up the parents until one answers.
        QHelpEvent help(QEvent::WhatsThis, target->mapFromGlobal(global), global);
        QCoreApplication::sendEvent(target, &help);
        // One click, one answer: a click on no control ends the mode as well.
        if (QWhatsThis::inWhatsThisMode()) QWhatsThis::leaveWhatsThisMode();
        held_ = mouse->button();
        return true;
    }
    if (held_ == Qt::NoButton || mouse->button() != held_) return false;
    if (type == QEvent::MouseButtonRelease) held_ = Qt::NoButton;
    return true;
}

// The arrows of an up-down: two small buttons that repeat while held.
class updown_widget : public QWidget {
public:
    updown_widget(QWidget* parent, std::function<void(int)> step) : QWidget(parent) {
        up_ = new QToolButton(this);
        down_ = new QToolButton(this);
        up_->setArrowType(Qt::UpArrow);
        down_->setArrowType(Qt::DownArrow);
        for (QToolButton* b : {up_, down_}) {
            b->setAutoRepeat(true);
            b->setFocusPolicy(Qt::NoFocus);
        }
        QObject::connect(up_, &QToolButton::clicked, this, [step] { step(+1); });
        QObject::connect(down_, &QToolButton::clicked, this, [step] { step(-1); });
    }
    QToolButton* up() const { return up_; }
    QToolButton* down() const { return down_; }

protected:
    void resizeEvent(QResizeEvent*) override {
        const int half = height() / 2;
        up_->setGeometry(0, 0, width(), half);
        down_->setGeometry(0, half, width(), height() - half);
    }

private:
    QToolButton* up_;
    QToolButton* down_;
};

// A group box as dialog templates expect it: the frame's top line runs through the middle of
// the title, which sits on the line near the left, so the title takes no more of the box than
// the text's height. Its contents rectangle is the room inside the frame and below the title.
class group_frame : public QGroupBox {
public:
    explicit group_frame(QWidget* parent) : QGroupBox(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        fit_margins();
    }

    void set_title(const QString& title) {
        setTitle(title);
        fit_margins();
        update();
    }

protected:
    void changeEvent(QEvent* event) override {
        QGroupBox::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_margins();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        // An etched line of its own: the styles' group frames leave room for a title above them.
        qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1, 0);
        if (title().isEmpty()) return;
        const int indent = metrics.averageCharWidth();
        const int gap = std::max(1, indent / 3);
        const QSize text = metrics.size(Qt::TextShowMnemonic, title());
        const QRect area(indent, 0, std::min(text.width() + 2 * gap, width() - 2 * indent), metrics.height());
        painter.fillRect(area, palette().brush(backgroundRole()));
        style()->drawItemText(&painter, area, Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                              title(), QPalette::WindowText);
    }

private:
    void fit_margins() {
        const QFontMetrics metrics(font());
        setContentsMargins(2, title().isEmpty() ? metrics.height() / 2 + 2 : metrics.height(), 2, 2);
    }
};

// A multi-line edit that shows when it has the keyboard: styles draw a text field's frame the
// same with the focus as without, and a read-only one shows no caret either (the licence's
// text was reached by Tab with nothing to show it). Its frame's outer line takes the
// highlight's colour then, as a focused line edit's does in the toolkit's own style.
class text_field : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool event(QEvent* event) override {
        const bool handled = QPlainTextEdit::event(event);
        if (event->type() == QEvent::Paint && hasFocus()) {
            QPainter painter(this);
            painter.setPen(palette().color(QPalette::Highlight));
            painter.drawRect(frameRect().adjusted(0, 0, -1, -1));
        }
        return handled;
    }
};

// The client area: holds the controls and receives what concerns the whole dialog.
class client_widget : public QWidget {
public:
    client_widget(dialog_state* s, QWidget* parent) : QWidget(parent), s_(s) {}

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(object);
        if (w == nullptr || s_->destroyed) return false;
        control_entry* e = s_->entry_of(w);
        if (e == nullptr) return false;
        switch (event->type()) {
        case QEvent::FocusOut: {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (e->kind == control::edit && reason != Qt::PopupFocusReason)
                s_->command(e->id, notify::focus_lost);
            return false;
        }
        case QEvent::ToolTip: {
            if (!e->tooltip) return false;
            const QString text = wrapped(plain_lines(e->tooltip()), e->tooltip_width);
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, w);
            return true;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const int k = key->key();
            if (e->kind == control::edit) {
                if ((k == Qt::Key_Up || k == Qt::Key_Down) && key->modifiers() == Qt::NoModifier)
                    for (auto& [id, other] : s_->controls)
                        if (other.kind == control::updown && other.buddy == e->id &&
                            (other.style & arrow_keys) && other.widget->isEnabled()) {
                            s_->updown_step(other, k == Qt::Key_Up ? +1 : -1);
                            return true;
                        }
                // A multi-line edit without want_return leaves Enter to the dialog.
                if ((e->style & multi_line) && !(e->style & want_return) &&
                    (k == Qt::Key_Return || k == Qt::Key_Enter)) {
                    QKeyEvent copy(QEvent::KeyPress, k, key->modifiers());
                    if (s_->frame) QCoreApplication::sendEvent(s_->frame, &copy);
                    return true;
                }
            }
            if (e->kind == control::list_view && w == e->widget) {
                const int vk = virtual_key(k);
                if (vk != 0 && s_->handler) s_->handler->on_list_key(*s_->self, e->id, vk);
                return s_->destroyed;
            }
            return false;
        }
        case QEvent::MouseButtonDblClick:
            if (e->kind == control::list_view && w != e->widget) {
                s_->command(e->id, notify::double_clicked);
                return s_->destroyed;
            }
            return false;
        default:
            return false;
        }
    }

protected:
    // What's This mode (Shift+F1, or the "?" of the title bar where the desktop shows it): a
    // click asks for the help of the control under the mouse.
    bool event(QEvent* event) override {
        if (event->type() != QEvent::WhatsThis && event->type() != QEvent::QueryWhatsThis)
            return QWidget::event(event);
        const int id =
            s_->destroyed ? 0 : s_->help_target(childAt(static_cast<QHelpEvent*>(event)->pos()));
        if (id == 0) {
            event->ignore();
            return false;
        }
        event->accept();
        if (event->type() == QEvent::WhatsThis) {
            // One click, one answer, as Qt's own What's This texts do.
            QWhatsThis::leaveWhatsThisMode();
            s_->handler->on_help(*s_->self, id);
        }
        return true;
    }

    void timerEvent(QTimerEvent* event) override {
        if (s_->destroyed) return;
        for (const auto& [id, qt_id] : s_->timers)
            if (qt_id == event->timerId()) {
                const int timer_id = id;
                s_->handler->on_timer(*s_->self, timer_id);
                return;
            }
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        if (s_->destroyed || !s_->initialised) return;
        if (event->reason() == QContextMenuEvent::Keyboard)
            s_->handler->on_context_menu(*s_->self, -1, -1);
        else
            s_->handler->on_context_menu(*s_->self, event->globalPos().x(), event->globalPos().y());
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!s_->tmpl.accept_files || !event->mimeData()->hasUrls()) return;
        for (const QUrl& url : event->mimeData()->urls())
            if (!url.isLocalFile()) return;
        event->acceptProposedAction();
    }

    void dragMoveEvent(QDragMoveEvent* event) override {
        if (s_->tmpl.accept_files && event->mimeData()->hasUrls()) event->acceptProposedAction();
    }

    void dropEvent(QDropEvent* event) override {
        if (!s_->tmpl.accept_files || s_->destroyed) return;
        std::vector<std::string> paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths.push_back(ss(url.toLocalFile()));
        event->acceptProposedAction();
        const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
        if (!paths.empty()) s_->handler->on_drop_files(*s_->self, paths, shift);
    }

    void resizeEvent(QResizeEvent*) override {
        if (s_->destroyed || !s_->initialised || !s_->frame || s_->frame->isMinimized()) return;
        s_->handler->on_size(*s_->self, width(), height());
    }

private:
    dialog_state* s_;
};

// The dialog's own window: keyboard rules of dialogs and the close box.
class frame_window : public QDialog {
public:
    frame_window(dialog_state* s, QWidget* parent, Qt::WindowFlags flags)
        : QDialog(parent, flags), s_(s) {}

    void reject() override {}  // Escape and closing go through the handler

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (s_->destroyed) return;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: enter_key(); return;
        case Qt::Key_Escape: escape_key(); return;
        case Qt::Key_F1:
            if (event->modifiers() & Qt::ShiftModifier)
                QWhatsThis::enterWhatsThisMode();
            else
                s_->handler->on_help(*s_->self, s_->self->focus_id());
            return;
        default: QWidget::keyPressEvent(event);
        }
    }

    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (!s_->destroyed && !s_->ending) s_->handler->on_close(*s_->self);
    }

private:
    // Enter: the focused push button, else the default button when it is enabled, else OK.
    void enter_key() {
        if (QWidget* focus = QApplication::focusWidget())
            if (control_entry* e = s_->entry_of(focus))
                if (e->kind == control::push_button || e->kind == control::default_button) {
                    if (e->widget->isEnabled()) s_->command(e->id, notify::clicked);
                    return;
                }
        for (const auto& [id, e] : s_->controls)
            if (e.kind == control::default_button) {
                if (e.widget->isEnabled()) s_->command(id, notify::clicked);
                return;
            }
        s_->command(id_ok, notify::clicked);
    }

    // Escape: the cancel command unless a Cancel button exists and is greyed.
    void escape_key() {
        if (control_entry* e = s_->entry(id_cancel))
            if (!e->widget->isEnabled()) return;
        s_->command(id_cancel, notify::clicked);
    }

    dialog_state* s_;
    help_clicks help_{this};
};

dialog_state::dialog_state() : box(std::make_shared<post_box>()) {}

control_entry* dialog_state::entry(int id) {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : &it->second;
}

const control_entry* dialog_state::entry(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : &it->second;
}

control_entry* dialog_state::entry_of(QWidget* w) {
    for (; w != nullptr && w != client; w = w->parentWidget()) {
        auto it = ids.find(w);
        if (it != ids.end()) return entry(it->second);
    }
    return nullptr;
}

// The arrows of an up-down explain their buddy, and a label the control its mnemonic leads to.
int dialog_state::help_target(QWidget* w) {
    control_entry* e = entry_of(w);
    if (e == nullptr) return 0;
    if (e->kind == control::updown && e->buddy > 0) return e->buddy;
    if (e->id < 0)
        if (auto* label = qobject_cast<QLabel*>(e->widget); label != nullptr && label->buddy() != nullptr)
            if (control_entry* buddy = entry_of(label->buddy())) return buddy->id > 0 ? buddy->id : 0;
    return e->id > 0 ? e->id : 0;
}

// Each edge is mapped on its own, as the system maps a dialog's rectangles, so controls that
// meet in dialog units meet in pixels too instead of overlapping by a rounded pixel.
QRect dialog_state::map_rect(const control_template& c) const {
    const int left = self->units_x(c.x), top = self->units_y(c.y);
    return QRect(left, top, self->units_x(c.x + c.cx) - left, self->units_y(c.y + c.cy) - top);
}

void dialog_state::command(int id, notify code) {
    if (!destroyed && handler) handler->on_command(*self, id, code);
}

namespace {

bool in_bounds(const control_entry& e, int v) {
    return e.upper > e.lower ? (e.lower <= v && v <= e.upper) : (e.upper <= v && v <= e.lower);
}

// The buddy's number, when its text is one within the range (separators ignored).
bool read_buddy(dialog_state& s, control_entry& e) {
    const control_entry* buddy = s.entry(e.buddy);
    if (buddy == nullptr || buddy->kind != control::edit) return false;
    const QString separator = QLocale::system().groupSeparator();
    QString text = qs(s.self->text(e.buddy));
    if (!separator.isEmpty()) text.remove(separator.at(0));
    const std::string digits = ss(text);
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (*end != '\0' || !in_bounds(e, static_cast<int>(value))) return false;
    e.position = static_cast<int>(value);
    return true;
}

}  // namespace

void dialog_state::updown_write_buddy(control_entry& e) {
    if (!(e.style & buddy_int) || entry(e.buddy) == nullptr) return;
    std::string digits = std::to_string(e.position < 0 ? -static_cast<int64_t>(e.position)
                                                       : static_cast<int64_t>(e.position));
    if (!(e.style & no_thousands)) {
        const std::string separator = ss(QLocale::system().groupSeparator().left(1));
        for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
            digits.insert(static_cast<size_t>(i), separator);
    }
    if (e.position < 0) digits.insert(0, "-");
    self->set_text(e.buddy, digits);
}

// One arrow step: the handler may refuse or change it; then the position moves within the
// range, stopping at its ends, and the buddy shows it.
void dialog_state::updown_step(control_entry& e, int direction) {
    if (destroyed) return;
    if (e.style & buddy_int) read_buddy(*this, e);
    int delta = e.step * direction * (e.upper < e.lower ? -1 : 1);
    const int id = e.id;
    if (handler->on_updown(*self, id, e.position, delta) || destroyed) return;
    control_entry* again = entry(id);
    if (again == nullptr) return;
    const int top = std::max(again->lower, again->upper);
    const int bottom = std::min(again->lower, again->upper);
    const int64_t moved = static_cast<int64_t>(again->position) + delta;
    const int target = moved > top ? top : moved < bottom ? bottom : static_cast<int>(moved);
    if (target == again->position) return;
    again->position = target;
    updown_write_buddy(*again);
}

void dialog_state::run_on_destroy() {
    if (destroyed) return;
    for (const auto& [id, qt_id] : timers) client->killTimer(qt_id);
    timers.clear();
    handler->on_destroy(*self);
    destroyed = true;
    box->target = nullptr;
    auto& list = open_list();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

int mul_div(int a, int b, int c) {
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t q = p >= 0 ? (p + c / 2) / c : (p - c / 2) / c;
    return static_cast<int>(q);
}

// The name under which the font database lists the face that fontconfig knows as `family`,
// or an empty text when no installed face has that name. A face may carry its family name in
// several languages, and fontconfig lists first the one of the user's language: on a
// Japanese desktop the face named "IPAPGothic" is listed as "IPA Pゴシック", with the Latin
// name only as an alias. So the face is found by fontconfig under the fixed name, and the
// database's name is taken among that name and its translations (the face's names in other
// languages; another name in the same language is another family, such as "DejaVu Sans"
// beside "DejaVu Sans Condensed").
QString installed_family(const char* family) {
    const QStringList listed = QFontDatabase::families();
    QString found;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr);
    FcFontSet* faces = FcFontList(nullptr, pattern, objects);
    for (int f = 0; faces != nullptr && f < faces->nfont && found.isEmpty(); ++f) {
        struct name {
            QString text, language;
        };
        std::vector<name> names;
        FcChar8* text = nullptr;
        for (int k = 0; FcPatternGetString(faces->fonts[f], FC_FAMILY, k, &text) == FcResultMatch; ++k) {
            FcChar8* language = nullptr;
            FcPatternGetString(faces->fonts[f], FC_FAMILYLANG, k, &language);
            names.push_back({QString::fromUtf8(reinterpret_cast<const char*>(text)),
                             language != nullptr ? QString::fromUtf8(reinterpret_cast<const char*>(language))
                                                 : QString()});
        }
        const QString asked = QString::fromUtf8(family);
        const auto own = std::find_if(names.begin(), names.end(), [&](const name& n) {
            return n.text.compare(asked, Qt::CaseInsensitive) == 0;
        });
        if (own == names.end()) continue;
        if (listed.contains(own->text, Qt::CaseInsensitive)) {
            found = own->text;
            break;
        }
        for (const name& n : names)
            if (n.language != own->language && listed.contains(n.text)) {
                found = n.text;
                break;
            }
    }
    if (faces != nullptr) FcFontSetDestroy(faces);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

const QStringList& dialog_families() {
    // The families are copied to the heap: Qt's font cache keeps them, and a literal's text
    // would vanish with a library (the plug-in) that the host unloads.
    static const QStringList families = [] {
        QStringList list;
        for (const char* family : {"DejaVu Sans Condensed", "IPAPGothic"}) {
            const QString name = installed_family(family);
            if (!name.isEmpty()) list << name;
        }
        return list;
    }();
    return families;
}

// The dialogs were laid out for a narrow face; a condensed one keeps their texts inside
// their controls where the desktop's default face is wider. Japanese texts take a
// proportional Japanese face where the desktop has one: its kana are narrower than those of
// the fixed-width faces that the toolkit would otherwise pick.
QFont dialog_font(int point_size) {
    QFont font = QApplication::font();
    if (!dialog_families().isEmpty()) font.setFamilies(dialog_families());
    font.setPointSize(point_size);
    return font;
}

void base_units(int point_size, int& x, int& y) {
    const QFont font = dialog_font(point_size);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    x = (width / 26 + 1) / 2;
    y = metrics.height();
}

namespace {

QPixmap art_pixmap(const art::image& m) {
    QPixmap pixmap;
    pixmap.loadFromData(m.data, static_cast<uint>(m.length), "PNG");
    return pixmap;
}

// Every size of one icon number into `icon`.
void add_icon_sizes(QIcon& icon, int id) {
    for (int size : {16, 20, 22, 24, 32, 40, 48, 64, 96, 128, 256})
        if (const art::image* m = find_art(art::kind::icon, id, size)) icon.addPixmap(art_pixmap(*m));
}

// "kind:number" of a picture name; false for any other name.
bool art_name(const std::string& image, const char* kind, int* id) {
    const size_t n = std::strlen(kind);
    if (image.size() <= n + 1 || image.compare(0, n, kind) != 0 || image[n] != ':') return false;
    char* end = nullptr;
    const long v = std::strtol(image.c_str() + n + 1, &end, 10);
    if (end == nullptr || *end != '\0') return false;
    *id = static_cast<int>(v);
    return true;
}

// A bitmap at its own size, with its drawing for screens of twice the density where the
// program has one: the toolkit shows that one there instead of doubling every pixel.
QIcon bitmap_picture(int id) {
    const art::image* m = find_art(art::kind::bitmap, id);
    if (m == nullptr) return {};
    QIcon icon(art_pixmap(*m));
    if (const art::image* dense = find_art(art::kind::bitmap, id, 2 * m->size)) {
        QPixmap pixmap = art_pixmap(*dense);
        pixmap.setDevicePixelRatio(2);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon picture(const std::string& image) {
    int id = 0;
    if (art_name(image, "icon", &id)) {
        QIcon icon;
        add_icon_sizes(icon, id);
        return icon;
    }
    if (art_name(image, "bitmap", &id)) return bitmap_picture(id);
    return QIcon(qs(image));
}

QIcon window_icon(int big_icon, int small_icon) {
    QIcon icon;
    add_icon_sizes(icon, small_icon);
    add_icon_sizes(icon, big_icon);
    return icon;
}

namespace {

void register_action(dialog_state* s, QAction* action, const menu_item& item) {
    action->setEnabled(!(item.flags & menu_greyed));
    if (item.flags & menu_checked) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    const int command = item.command;
    s->menu_actions[command] = action;
    QObject::connect(action, &QAction::triggered, action, [s, action, command](bool checked) {
        if (action->isCheckable()) {  // a menu item's check is the program's to change
            const QSignalBlocker block(action);
            action->setChecked(!checked);
        }
        s->command(command, notify::menu);
    });
}

void fill_menu(dialog_state* s, QMenu* menu, const std::vector<menu_item>& items) {
    // A menu is a window of its own: it takes the dialog's font only when given it.
    menu->setFont(dialog_font(s->tmpl.point_size));
    for (const menu_item& item : items) {
        if (!item.items.empty()) {
            fill_menu(s, menu->addMenu(qs(item.text)), item.items);
        } else if (item.command == 0 && item.text.empty()) {
            menu->addSeparator();
        } else {
            QAction* a = item.image.empty() ? menu->addAction(qs(item.text))
                                            : menu->addAction(picture(item.image), qs(item.text));
            register_action(s, a, item);
        }
    }
}

QAction* make_bar_item(dialog_state* s, const menu_item& item) {
    if (!item.items.empty()) {
        auto* menu = new QMenu(qs(item.text), s->menu_bar);
        fill_menu(s, menu, item.items);
        return menu->menuAction();
    }
    auto* a = new QAction(s->menu_bar);
    if (!item.image.empty()) {
        a->setIcon(picture(item.image));
        a->setToolTip(qs(strip_prefix(item.text)));
    } else {
        a->setText(qs(item.text));
    }
    register_action(s, a, item);
    return a;
}

QWidget* make_control(dialog_state* s, const control_template& c, QWidget* parent) {
    switch (c.kind) {
    case control::static_text: {
        auto* label = new QLabel(parent);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | ((c.style & align_right)    ? Qt::AlignRight
                                            : (c.style & align_center) ? Qt::AlignHCenter
                                                                       : Qt::AlignLeft));
        if (c.style & sunken) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return label;
    }
    case control::picture: return new QLabel(parent);
    case control::edit: {
        if (c.style & multi_line) {
            auto* edit = new text_field(parent);
            edit->setReadOnly(c.style & read_only);
            edit->setVerticalScrollBarPolicy((c.style & vertical_scroll) ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAsNeeded);
            // The text wraps at the edit's width, so nothing is ever beside it to scroll to
            // (the spaces where a line wraps would otherwise call up a bar for a pixel or two).
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            return edit;
        }
        auto* edit = new QLineEdit(parent);
        edit->setReadOnly(c.style & read_only);
        edit->setAlignment((c.style & align_right)    ? Qt::AlignRight
                           : (c.style & align_center) ? Qt::AlignHCenter
                                                      : Qt::AlignLeft);
        if (s->tmpl.accept_files) edit->setAcceptDrops(false);
        return edit;
    }
    case control::push_button:
    case control::default_button: {
        auto* b = new QPushButton(parent);
        b->setAutoDefault(false);
        b->setDefault(c.kind == control::default_button);
        return b;
    }
    case control::check_box: return new QCheckBox(parent);
    case control::radio_button: return new QRadioButton(parent);
    case control::group_box: return new group_frame(parent);
    case control::combo_list: return new QComboBox(parent);
    case control::list_box: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode((c.style & multiple_select) ? QAbstractItemView::ExtendedSelection
                                                           : QAbstractItemView::SingleSelection);
        return list;
    }
    case control::list_view: {
        auto* tree = new QTreeWidget(parent);
        tree->setRootIsDecorated(false);
        tree->setUniformRowHeights(true);
        tree->setItemsExpandable(false);
        tree->setAllColumnsShowFocus(true);
        tree->setSelectionBehavior(QAbstractItemView::SelectRows);
        tree->setSelectionMode((c.style & multiple_select) ? QAbstractItemView::ExtendedSelection
                                                           : QAbstractItemView::SingleSelection);
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tree->header()->setSectionsMovable(true);
        tree->header()->setStretchLastSection(false);
        tree->setAcceptDrops(false);
        tree->viewport()->setAcceptDrops(false);
        return tree;
    }
    case control::trackbar: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setTickPosition((c.style & ticks) ? QSlider::TicksBelow : QSlider::NoTicks);
        return slider;
    }
    case control::progress_bar: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        return bar;
    }
    case control::updown: break;
    }
    return nullptr;
}

// Signals of a control to the handler's notifications.
void connect_control(dialog_state* s, control_entry& e) {
    const int id = e.id;
    QWidget* w = e.widget;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        QObject::connect(b, &QAbstractButton::clicked, w, [s, id] { s->command(id, notify::clicked); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QObject::connect(edit, &QLineEdit::textChanged, w, [s, id] {
            if (s->quiet == 0) s->command(id, notify::changed);
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QObject::connect(combo, &QComboBox::activated, w, [s, id] {
            if (s->quiet == 0) s->command(id, notify::selection_changed);
        });
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        QObject::connect(list, &QListWidget::itemSelectionChanged, w, [s, id] {
            if (s->quiet == 0) s->command(id, notify::selection_changed);
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, w,
                         [s, id] { s->command(id, notify::double_clicked); });
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        tree->viewport()->installEventFilter(s->client);
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
        QObject::connect(slider, &QAbstractSlider::actionTriggered, w, [s, id, slider](int action) {
            scroll code;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = scroll::line_down; break;
            case QAbstractSlider::SliderSingleStepSub: code = scroll::line_up; break;
            case QAbstractSlider::SliderPageStepAdd: code = scroll::page_down; break;
            case QAbstractSlider::SliderPageStepSub: code = scroll::page_up; break;
            case QAbstractSlider::SliderToMinimum: code = scroll::top; break;
            case QAbstractSlider::SliderToMaximum: code = scroll::bottom; break;
            case QAbstractSlider::SliderMove: code = scroll::thumb_track; break;
            default: return;
            }
            if (s->destroyed) return;
            s->handler->on_scroll(*s->self, id, code, slider->sliderPosition());
            if (code != scroll::thumb_track && !s->destroyed)
                s->handler->on_scroll(*s->self, id, scroll::end_track, slider->sliderPosition());
        });
        QObject::connect(slider, &QAbstractSlider::sliderReleased, w, [s, id, slider] {
            if (s->destroyed) return;
            s->handler->on_scroll(*s->self, id, scroll::thumb_position, slider->sliderPosition());
            if (!s->destroyed)
                s->handler->on_scroll(*s->self, id, scroll::end_track, slider->sliderPosition());
        });
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(w))
        QObject::connect(text, &QPlainTextEdit::textChanged, w, [s, id] {
            if (s->quiet == 0) s->command(id, notify::changed);
        });
    w->installEventFilter(s->client);
}

// The arrows sit inside the buddy's right edge and the buddy gives up their width.
void place_updown(dialog_state* s, control_entry& e, const control_template* c) {
    control_entry* buddy = s->entry(e.buddy);
    if (c != nullptr && c->cx > 0 && c->cy > 0) {
        e.widget->setGeometry(s->map_rect(*c));
        return;
    }
    if (buddy == nullptr) return;
    const QRect r = buddy->widget->geometry();
    const int width = std::min(QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent),
                               r.width() / 2);
    buddy->widget->setGeometry(r.x(), r.y(), r.width() - width, r.height());
    e.widget->setGeometry(r.x() + r.width() - width, r.y(), width, r.height());
}

control_entry& add_updown(dialog_state* s, int id, int buddy, uint32_t style,
                          const control_template* c) {
    control_entry& e = s->controls[id];
    e.id = id;
    e.kind = control::updown;
    e.style = style;
    e.buddy = buddy;
    auto* w = new updown_widget(s->client, [s, id](int direction) {
        if (control_entry* again = s->entry(id)) s->updown_step(*again, direction);
    });
    w->setObjectName(QString::number(id));
    e.widget = w;
    s->ids[w] = id;
    s->ids[w->up()] = id;
    s->ids[w->down()] = id;
    place_updown(s, e, c);
    if (style & disabled) w->setEnabled(false);
    w->setVisible(!(style & hidden));
    return e;
}

}  // namespace

dialog_state* build(const dialog_template& t, dialog_handler& h, dialog* owner, QWidget* parent,
                    bool modal) {
    auto* s = new dialog_state;
    s->make_self();
    s->handler = &h;
    s->tmpl = t;
    s->modal = modal;
    s->box->target = s->self.get();
    base_units(t.point_size, s->base_x, s->base_y);

    const QFont font = dialog_font(t.point_size);
    if (parent == nullptr) {
        QWidget* owner_window = owner != nullptr ? owner->window() : nullptr;
        const Qt::WindowFlags flags =
            t.resizable ? (Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
                        : (Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint);
        auto* frame = new frame_window(s, owner_window, flags);
        frame->setFont(font);
        frame->setWindowTitle(qs(t.caption));
        frame->setObjectName(QString::number(t.id));
        frame->setSizeGripEnabled(false);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        s->frame = frame;
        s->client = new client_widget(s, frame);
        layout->addWidget(s->client);
        if (t.menu != 0)
            if (const menu_template* m = find_menu(t.menu)) {
                s->menu_bar = new QMenuBar(frame);
                s->menu_bar->setNativeMenuBar(false);
                for (const menu_item& item : m->items)
                    s->menu_bar->addAction(make_bar_item(s, item));
                layout->setMenuBar(s->menu_bar);
            }
        const int w = s->self->units_x(t.cx), hgt = s->self->units_y(t.cy);
        if (t.resizable) {
            // No smaller than its controls need, however the user or a stored place sizes it.
            s->client->setMinimumSize(s->self->units_x(t.least_cx > 0 ? t.least_cx : t.cx),
                                      s->self->units_y(t.least_cy > 0 ? t.least_cy : t.cy));
            s->client->resize(w, hgt);
            frame->resize(w, hgt + (s->menu_bar ? s->menu_bar->sizeHint().height() : 0));
        } else {
            s->client->setFixedSize(w, hgt);
            layout->setSizeConstraint(QLayout::SetFixedSize);
        }
        if (t.accept_files) s->client->setAcceptDrops(true);
    } else {
        s->client = new client_widget(s, parent);
        s->client->setFont(font);
        s->client->setObjectName(QString::number(t.id));
        s->client->setFixedSize(s->self->units_x(t.cx), s->self->units_y(t.cy));
    }

    // Controls in template order (which is also the order the focus visits them).
    QLabel* pending_label = nullptr;
    const control_template* previous = nullptr;
    QButtonGroup* group = nullptr;
    int anonymous = -1000000;
    for (const control_template& c : t.controls) {
        if (c.kind == control::updown) {
            add_updown(s, c.id, previous != nullptr ? previous->id : 0, c.style, &c);
            previous = &c;
            group = nullptr;
            continue;
        }
        QWidget* w = make_control(s, c, s->client);
        const int key = c.id != -1 ? c.id : anonymous--;
        control_entry& e = s->controls[key];
        e.id = key;
        e.kind = c.kind;
        e.style = c.style;
        e.widget = w;
        e.text = c.text;
        s->ids[w] = key;
        if (c.id != -1) w->setObjectName(QString::number(c.id));
        const QRect r = s->map_rect(c);
        w->setGeometry(r.x(), r.y(), r.width(),
                       c.kind == control::combo_list ? w->sizeHint().height() : r.height());
        if (c.kind == control::radio_button) {
            if (group == nullptr || (c.style & style::group)) group = new QButtonGroup(s->client);
            group->addButton(static_cast<QAbstractButton*>(w));
            e.group = group;
        } else {
            group = nullptr;
        }
        if (pending_label != nullptr && takes_focus(c.kind)) {
            pending_label->setBuddy(w);
            pending_label = nullptr;
        }
        if (c.kind == control::static_text && !(c.style & no_prefix) &&
            c.text.find('&') != std::string::npos)
            pending_label = static_cast<QLabel*>(w);
        connect_control(s, e);
        if (c.style & disabled) w->setEnabled(false);
        if (c.style & hidden) w->hide();
        previous = &c;
    }
    // Texts last: a label shows its mark only once it knows the control it leads to.
    for (auto& [id, e] : s->controls)
        if (e.kind == control::picture) {
            if (!e.text.empty()) s->self->set_image(id, e.text);
        } else if (e.kind != control::updown) {
            ++s->quiet;
            const std::string text = e.text;
            s->self->set_text(id, text);
            --s->quiet;
        }
    open_list().push_back(s);
    return s;
}

void initialise(dialog_state& s) {
    s.handler->on_init(*s.self);
    s.initialised = true;
}

void dispose(dialog_state* s, bool delete_window) {
    s->run_on_destroy();
    QWidget* window = s->frame ? static_cast<QWidget*>(s->frame.data()) : s->client;
    QObject::connect(window, &QObject::destroyed, [s] { delete s; });
    if (delete_window) {
        window->hide();
        window->deleteLater();
    }
}

void notify_modal_started() {
    if (modal_observer()) post_call(modal_observer());
}

namespace {

// Ends a loop when the window it runs for is hidden; not when it is only minimized (the
// window system's hide event then comes to a window still visible).
class loop_ender : public QObject {
public:
    explicit loop_ender(QEventLoop& loop) : loop_(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && !static_cast<QWidget*>(watched)->isVisible()) loop_.exit();
        return false;
    }

private:
    QEventLoop& loop_;
};

}  // namespace

void run_modal_loop(QDialog& window) {
    QEventLoop loop;
    loop_ender ender(loop);
    window.installEventFilter(&ender);
    QObject::connect(&window, &QObject::destroyed, &loop, [&loop] { loop.exit(); });
    const bool was_show_modal = window.testAttribute(Qt::WA_ShowModal);
    window.setAttribute(Qt::WA_ShowModal, true);
    window.show();
    if (window.isVisible()) loop.exec(QEventLoop::DialogExec);
    window.removeEventFilter(&ender);
    window.setAttribute(Qt::WA_ShowModal, was_show_modal);
}

}  // namespace detail

using detail::dialog_state;
using detail::qs;
using detail::ss;

// ---- handler defaults ----

void dialog_handler::on_init(dialog&) {}
void dialog_handler::on_command(dialog&, int, notify) {}
void dialog_handler::on_message(dialog&, uint32_t, intptr_t, intptr_t) {}
void dialog_handler::on_timer(dialog&, int) {}
void dialog_handler::on_scroll(dialog&, int, scroll, int) {}
bool dialog_handler::on_updown(dialog&, int, int, int&) { return false; }
void dialog_handler::on_list_key(dialog&, int, int) {}
void dialog_handler::on_context_menu(dialog&, int, int) {}
void dialog_handler::on_drop_files(dialog&, const std::vector<std::string>&, bool) {}
void dialog_handler::on_size(dialog&, int, int) {}
void dialog_handler::on_close(dialog& d) { on_command(d, id_cancel, notify::clicked); }
void dialog_handler::on_help(dialog& d, int control_id) {
    current_services().help(
        &d, help_request{help_file(), static_cast<uint32_t>(control_id) + help_context_base, d.id()});
}
void dialog_handler::on_destroy(dialog&) {}
void dialog_handler::on_set_active(dialog&) {}
bool dialog_handler::on_kill_active(dialog&) { return true; }
bool dialog_handler::on_apply(dialog&) { return true; }
void dialog_handler::on_reset(dialog&) {}
bool dialog_handler::on_wizard_back(dialog&) { return true; }
bool dialog_handler::on_wizard_next(dialog&) { return true; }
bool dialog_handler::on_wizard_finish(dialog&) { return true; }

// ---- window_ref ----

void window_ref::post(uint32_t message, intptr_t wparam, intptr_t lparam) const {
    if (!box_) return;
    std::shared_ptr<detail::post_box> box = box_;
    post_call([box, message, wparam, lparam] {
        if (dialog* d = box->target) d->handler().on_message(*d, message, wparam, lparam);
    });
}

// ---- dialog ----

dialog::dialog(dialog_state* state) : state_(state) {}
dialog::~dialog() = default;

int dialog::id() const { return state_->tmpl.id; }
dialog_handler& dialog::handler() const { return *state_->handler; }

QWidget* dialog::window() const {
    if (state_->frame) return state_->frame;
    if (state_->sheet) return state_->sheet->sheet_frame();
    return state_->client->window();
}

QWidget* dialog::widget(int id) const {
    const detail::control_entry* e = state_->entry(id);
    return e ? e->widget : nullptr;
}

bool dialog::has(int id) const { return state_->entry(id) != nullptr; }

void dialog::set_caption(std::string_view text) {
    if (state_->frame) state_->frame->setWindowTitle(qs(text));
}

std::string dialog::caption() const {
    return state_->frame ? ss(state_->frame->windowTitle()) : std::string();
}

void dialog::set_text(int id, std::string_view text) {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return;
    e->text = std::string(text);
    QWidget* w = e->widget;
    switch (e->kind) {
    case control::static_text: {
        auto* label = static_cast<QLabel*>(w);
        if (label->buddy() != nullptr || (e->style & no_prefix))
            label->setText(detail::plain_lines(text));
        else
            label->setText(detail::plain_lines(detail::strip_prefix(text)));
        break;
    }
    case control::edit:
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            detail::limit_validator::set(edit, qs(text));
        } else {
            ++state_->quiet;
            static_cast<QPlainTextEdit*>(w)->setPlainText(detail::plain_lines(text));
            --state_->quiet;
        }
        break;
    case control::push_button:
    case control::default_button:
    case control::check_box:
    case control::radio_button: static_cast<QAbstractButton*>(w)->setText(qs(text)); break;
    case control::group_box: static_cast<detail::group_frame*>(w)->set_title(qs(text)); break;
    case control::combo_list: {
        auto* combo = static_cast<QComboBox*>(w);
        const int index = combo->findText(qs(text));
        if (index >= 0) {
            ++state_->quiet;
            combo->setCurrentIndex(index);
            --state_->quiet;
        }
        break;
    }
    default: break;
    }
}

std::string dialog::text(int id) const {
    const detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return {};
    QWidget* w = e->widget;
    switch (e->kind) {
    case control::edit:
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return ss(edit->text());
        return ss(static_cast<QPlainTextEdit*>(w)->toPlainText());
    case control::combo_list: return ss(static_cast<QComboBox*>(w)->currentText());
    case control::static_text:
    case control::push_button:
    case control::default_button:
    case control::check_box:
    case control::radio_button:
    case control::group_box: return e->text;
    default: return {};
    }
}

void dialog::limit_text(int id, int characters) {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return;
    if (auto* edit = qobject_cast<QLineEdit*>(e->widget)) {
        e->limit = characters;
        delete edit->validator();
        edit->setValidator(characters > 0 ? new detail::limit_validator(edit, characters) : nullptr);
    }
}

void dialog::set_font(int id, const std::string& family, int point_size, bool bold) {
    QWidget* w = widget(id);
    if (w == nullptr) return;
    // The face asked for where it is installed, the dialogs' faces for the glyphs it lacks
    // and in its place: the desktop's substitute for a missing face follows the user's
    // language, so a Japanese desktop would draw Latin text in a fixed-pitch Japanese face.
    QFont font = w->font();
    QStringList families = detail::dialog_families();
    const QString installed = detail::installed_family(family.c_str());
    if (!installed.isEmpty()) families.prepend(installed);
    if (!families.isEmpty()) font.setFamilies(families);
    font.setPointSize(point_size);
    font.setBold(bold);
    w->setFont(font);
}

void dialog::set_image(int id, const std::string& image) {
    QWidget* w = widget(id);
    const QIcon icon = detail::picture(image);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setIcon(icon);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        // The picture at the size nearest the control's, centred in it.
        const QList<QSize> sizes = icon.availableSizes();
        QSize size = label->size();
        for (const QSize& s : sizes)
            if (s.width() <= label->width() && s.height() <= label->height() &&
                (size == label->size() || s.width() > size.width()))
                size = s;
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(icon.pixmap(size));
    }
}

void dialog::set_bitmap(int id, int bitmap) {
    const QIcon icon = detail::picture("bitmap:" + std::to_string(bitmap));
    QWidget* w = widget(id);
    if (icon.isNull() || w == nullptr) return;
    const QSize natural = icon.availableSizes().front();  // the bitmap's own size, listed first
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setIcon(icon);
        b->setIconSize(natural);
        b->setText(QString());  // a bitmap button shows its picture alone
        b->setToolTip(qs(detail::strip_prefix(state_->entry(id)->text)));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(icon.pixmap(natural));
    }
}

void dialog::set_icons(int big_icon, int small_icon) {
    // Icons the program lacks leave the window with what it inherits.
    const QIcon icon = detail::window_icon(big_icon, small_icon);
    if (!icon.isNull()) window()->setWindowIcon(icon);
}

void dialog::enable(int id, bool on) {
    if (QWidget* w = widget(id)) w->setEnabled(on);
}

bool dialog::enabled(int id) const {
    QWidget* w = widget(id);
    return w != nullptr && w->isEnabled();
}

void dialog::show(int id, bool on) {
    if (QWidget* w = widget(id)) w->setVisible(on);
}

bool dialog::shown(int id) const {
    QWidget* w = widget(id);
    return w != nullptr && !w->isHidden();
}

void dialog::check(int id, bool on) {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return;
    auto* b = qobject_cast<QAbstractButton*>(e->widget);
    if (b == nullptr) return;
    if (!on && e->group != nullptr && e->group->exclusive()) {
        e->group->setExclusive(false);
        b->setChecked(false);
        e->group->setExclusive(true);
    } else {
        b->setChecked(on);
    }
}

bool dialog::checked(int id) const {
    auto* b = qobject_cast<QAbstractButton*>(widget(id));
    return b != nullptr && b->isChecked();
}

void dialog::click(int id) {
    if (auto* b = qobject_cast<QAbstractButton*>(widget(id))) {
        if (b->isEnabled()) b->click();
    }
}

void dialog::set_focus(int id) {
    if (QWidget* w = widget(id)) w->setFocus(Qt::OtherFocusReason);
}

// The control that has the focus in this window (or will have it when the window is
// active again), so that the answer does not depend on the desktop's activation.
int dialog::focus_id() const {
    QWidget* focus = window()->focusWidget();
    if (focus == nullptr) return 0;
    const detail::control_entry* e = state_->entry_of(focus);
    return e != nullptr && e->id > 0 ? e->id : 0;
}

void dialog::set_tooltip(int id, std::function<std::string()> text, int max_width) {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return;
    e->tooltip = std::move(text);
    e->tooltip_width = max_width;
}

std::string dialog::tooltip_text(int id) const {
    const detail::control_entry* e = state_->entry(id);
    return e != nullptr && e->tooltip ? e->tooltip() : std::string();
}

void dialog::set_range(int id, int low, int high) {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return;
    if (e->kind == control::updown) {
        e->lower = low;
        e->upper = high;
    } else if (auto* bar = qobject_cast<QProgressBar*>(e->widget)) {
        bar->setRange(low, high);
    } else if (auto* slider = qobject_cast<QSlider*>(e->widget)) {
        const QSignalBlocker block(slider);
        slider->setRange(low, high);
    }
}

void dialog::set_pos(int id, int pos) {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return;
    if (e->kind == control::updown) {
        const int top = std::max(e->lower, e->upper), bottom = std::min(e->lower, e->upper);
        e->position = std::clamp(pos, bottom, top);
        state_->updown_write_buddy(*e);
    } else if (auto* bar = qobject_cast<QProgressBar*>(e->widget)) {
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
    } else if (auto* slider = qobject_cast<QSlider*>(e->widget)) {
        const QSignalBlocker block(slider);
        slider->setValue(pos);
    }
}

int dialog::pos(int id) const {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return 0;
    if (e->kind == control::updown) {
        if (e->style & buddy_int) detail::read_buddy(*state_, *e);
        return e->position;
    }
    if (auto* bar = qobject_cast<QProgressBar*>(e->widget)) return bar->value();
    if (auto* slider = qobject_cast<QSlider*>(e->widget)) return slider->sliderPosition();
    return 0;
}

void dialog::set_steps(int id, int line, int page) {
    detail::control_entry* e = state_->entry(id);
    if (e == nullptr) return;
    if (e->kind == control::updown) {
        e->step = line;
    } else if (auto* slider = qobject_cast<QSlider*>(e->widget)) {
        slider->setSingleStep(line);
        slider->setPageStep(page);
    }
}

void dialog::set_tick_interval(int id, int every) {
    if (auto* slider = qobject_cast<QSlider*>(widget(id))) slider->setTickInterval(every);
}

int dialog::add_item(int id, std::string_view text, intptr_t data) {
    QWidget* w = widget(id);
    ++state_->quiet;
    int index = -1;
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->addItem(qs(text), QVariant::fromValue<qlonglong>(data));
        if (combo->count() == 1) combo->setCurrentIndex(-1);  // a new list has no selection
        index = combo->count() - 1;
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        auto* item = new QListWidgetItem(qs(text), list);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
        index = list->count() - 1;
    }
    --state_->quiet;
    return index;
}

void dialog::clear_items(int id) {
    QWidget* w = widget(id);
    ++state_->quiet;
    if (auto* combo = qobject_cast<QComboBox*>(w)) combo->clear();
    if (auto* list = qobject_cast<QListWidget*>(w)) list->clear();
    --state_->quiet;
}

int dialog::item_count(int id) const {
    QWidget* w = widget(id);
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->count();
    if (auto* list = qobject_cast<QListWidget*>(w)) return list->count();
    return 0;
}

std::string dialog::item_text(int id, int index) const {
    QWidget* w = widget(id);
    if (auto* combo = qobject_cast<QComboBox*>(w)) return ss(combo->itemText(index));
    if (auto* list = qobject_cast<QListWidget*>(w))
        if (QListWidgetItem* item = list->item(index)) return ss(item->text());
    return {};
}

intptr_t dialog::item_data(int id, int index) const {
    QWidget* w = widget(id);
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return static_cast<intptr_t>(combo->itemData(index).toLongLong());
    if (auto* list = qobject_cast<QListWidget*>(w))
        if (QListWidgetItem* item = list->item(index))
            return static_cast<intptr_t>(item->data(Qt::UserRole).toLongLong());
    return 0;
}

void dialog::select_item(int id, int index) {
    QWidget* w = widget(id);
    ++state_->quiet;
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setCurrentIndex(index);
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        list->clearSelection();
        if (index >= 0 && index < list->count()) {
            list->setCurrentRow(index);
            list->item(index)->setSelected(true);
        }
    }
    --state_->quiet;
}

int dialog::selected_item(int id) const {
    QWidget* w = widget(id);
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentIndex();
    if (auto* list = qobject_cast<QListWidget*>(w)) {
        const int row = list->currentRow();
        return row >= 0 && list->item(row)->isSelected() ? row : -1;
    }
    return -1;
}

void dialog::post(uint32_t message, intptr_t wparam, intptr_t lparam) {
    ref().post(message, wparam, lparam);
}

void dialog::post_command(int id, notify code) {
    std::shared_ptr<detail::post_box> box = state_->box;
    post_call([box, id, code] {
        if (dialog* d = box->target) d->send_command(id, code);
    });
}

void dialog::send_command(int id, notify code) { state_->command(id, code); }

window_ref dialog::ref() const {
    window_ref r;
    r.box_ = state_->box;
    return r;
}

void dialog::set_timer(int timer_id, unsigned period_ms) {
    if (state_->destroyed) return;
    kill_timer(timer_id);
    const int qt_id = state_->client->startTimer(static_cast<int>(period_ms));
    if (qt_id != 0) state_->timers[timer_id] = qt_id;
}

void dialog::kill_timer(int timer_id) {
    auto it = state_->timers.find(timer_id);
    if (it == state_->timers.end()) return;
    state_->client->killTimer(it->second);
    state_->timers.erase(it);
}

bool dialog::timer_running(int timer_id) const { return state_->timers.count(timer_id) != 0; }

void dialog::end(intptr_t result) {
    if (state_->sheet != nullptr || state_->destroyed) return;
    if (!state_->modal) {
        destroy();
        return;
    }
    state_->result = result;
    state_->ending = true;
    if (state_->frame && state_->frame->isVisible()) state_->frame->done(static_cast<int>(result));
}

void dialog::destroy() {
    if (state_->modal || state_->sheet != nullptr || state_->destroyed) {
        if (state_->modal) end(state_->result);
        return;
    }
    detail::dispose(state_, true);
}

int dialog::units_x(int dialog_units) const {
    return detail::mul_div(dialog_units, state_->base_x, 4);
}

int dialog::units_y(int dialog_units) const {
    return detail::mul_div(dialog_units, state_->base_y, 8);
}

rect dialog::client_rect() const {
    return rect{0, 0, state_->client->width(), state_->client->height()};
}

rect dialog::control_rect(int id) const {
    QWidget* w = widget(id);
    if (w == nullptr) return {};
    const QRect g = w->geometry();
    return rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void dialog::move_control(int id, const rect& r) {
    if (QWidget* w = widget(id)) w->setGeometry(r.left, r.top, r.width(), r.height());
}

// The window's own area without the decorations the desktop adds, which a window gets only
// once shown: a place saved and restored round-trips whether or not it was shown.
rect dialog::window_rect() const {
    const QRect g = window()->geometry();
    return rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void dialog::move_window(const rect& r) {
    window()->setGeometry(r.left, r.top, std::max(1, r.width()), std::max(1, r.height()));
}

bool dialog::minimized() const { return window()->isMinimized(); }

void dialog::bring_to_front() {
    QWidget* w = window();
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
}

void dialog::enable_menu(int command, bool on) {
    auto it = state_->menu_actions.find(command);
    if (it != state_->menu_actions.end()) it->second->setEnabled(on);
}

bool dialog::menu_enabled(int command) const {
    auto it = state_->menu_actions.find(command);
    return it != state_->menu_actions.end() && it->second->isEnabled();
}

void dialog::check_menu(int command, bool on) {
    auto it = state_->menu_actions.find(command);
    if (it == state_->menu_actions.end()) return;
    const QSignalBlocker block(it->second);
    it->second->setCheckable(true);
    it->second->setChecked(on);
}

bool dialog::menu_checked(int command) const {
    auto it = state_->menu_actions.find(command);
    return it != state_->menu_actions.end() && it->second->isChecked();
}

void dialog::insert_menu_item(int popup, int position, const menu_item& item) {
    QMenuBar* bar = state_->menu_bar;
    if (bar == nullptr) return;
    const QList<QAction*> bar_items = bar->actions();
    if (popup < 0) {
        QAction* a = detail::make_bar_item(state_, item);
        if (position >= 0 && position < bar_items.size())
            bar->insertAction(bar_items[position], a);
        else
            bar->addAction(a);
        return;
    }
    if (popup >= bar_items.size() || bar_items[popup]->menu() == nullptr) return;
    QMenu* menu = bar_items[popup]->menu();
    QMenu scratch;
    detail::fill_menu(state_, &scratch, {item});
    const QList<QAction*> items = menu->actions();
    for (QAction* a : scratch.actions()) {
        scratch.removeAction(a);
        a->setParent(menu);
        if (position >= 0 && position < items.size())
            menu->insertAction(items[position], a);
        else
            menu->addAction(a);
    }
}

void dialog::set_menu_text(int command, std::string_view text) {
    auto it = state_->menu_actions.find(command);
    if (it != state_->menu_actions.end()) it->second->setText(qs(text));
}

std::vector<int> dialog::menu_commands(int popup) const {
    std::vector<int> commands;
    QMenuBar* bar = state_->menu_bar;
    if (bar == nullptr || popup < 0) return commands;
    const QList<QAction*> bar_items = bar->actions();
    if (popup >= bar_items.size() || bar_items[popup]->menu() == nullptr) return commands;
    for (QAction* a : bar_items[popup]->menu()->actions()) {
        int command = 0;
        for (const auto& [c, action] : state_->menu_actions)
            if (action == a) command = c;
        commands.push_back(command);
    }
    return commands;
}

std::string dialog::menu_text(int command) const {
    auto it = state_->menu_actions.find(command);
    return it == state_->menu_actions.end() ? std::string() : ss(it->second->text());
}

void dialog::remove_menu_item(int command) {
    auto it = state_->menu_actions.find(command);
    if (it == state_->menu_actions.end()) return;
    QAction* a = it->second;
    for (QObject* o : a->associatedObjects())
        if (auto* w = qobject_cast<QWidget*>(o)) w->removeAction(a);
    state_->menu_actions.erase(it);
    a->deleteLater();
}

int dialog::track_popup(int menu_id, int x, int y, const std::vector<int>& greyed) {
    const menu_template* m = find_menu(menu_id);
    if (m == nullptr || m->items.empty()) return 0;
    std::vector<menu_item> items = m->items.front().items.empty() ? m->items : m->items.front().items;
    std::function<void(std::vector<menu_item>&)> grey = [&](std::vector<menu_item>& list) {
        for (menu_item& item : list) {
            if (std::find(greyed.begin(), greyed.end(), item.command) != greyed.end())
                item.flags |= menu_greyed;
            grey(item.items);
        }
    };
    grey(items);
    const int command = current_services().popup_menu(this, items, x, y);
    if (command != 0) post_command(command, notify::menu);
    return command;
}

void dialog::set_accelerators(const std::vector<accelerator>& keys) {
    if (!state_->frame) return;
    dialog_state* s = state_;
    for (const accelerator& a : keys) {
        auto* shortcut = new QShortcut(QKeySequence::fromString(qs(a.keys)), s->frame);
        shortcut->setContext(Qt::WindowShortcut);
        const int command = a.command;
        QObject::connect(shortcut, &QShortcut::activated, s->frame, [s, command] {
            auto it = s->menu_actions.find(command);
            if (it != s->menu_actions.end() && !it->second->isEnabled()) return;
            s->command(command, notify::accelerator);
        });
    }
}

void dialog::sheet_changed() {
    if (state_->sheet) state_->sheet->page_changed(*this);
}

void dialog::set_wizard_buttons(unsigned buttons) {
    if (state_->sheet) state_->sheet->set_wizard_buttons(buttons);
}

// ---- free functions ----

namespace detail {
bool& kit_made_application() {
    static bool made = false;
    return made;
}
}  // namespace detail

namespace {

// The toolkit's style with one addition: a default button, whose outline the style draws as it
// draws a focused button's, shows the keyboard's focus by the style's focus rectangle inside
// it (Tab to Next or OK showed nothing). Like the rest of the focus marks it shows once the
// keyboard has moved the focus.
class kit_style : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButton || button == nullptr || !(button->features & QStyleOptionButton::DefaultButton) ||
            !(button->state & State_HasFocus) || !(button->state & State_KeyboardFocusChange))
            return;
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*button);
        focus.rect = subElementRect(SE_PushButtonContents, button, widget);
        drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
};

}  // namespace

void start(int& argc, char** argv) {
    if (QApplication::instance() != nullptr) return;
    auto* app = new QApplication(argc, argv);
    detail::kit_made_application() = true;
    QApplication::setStyle(new kit_style(QApplication::style()->name()));  // the style the desktop chose
    app->setQuitOnLastWindowClosed(false);
    // One face and size for every part of the program's windows (tooltips and the toolkit's
    // own windows included); the windows set it on themselves too, for a host's application.
    QApplication::setFont(detail::dialog_font(9));
    detail::apply_toolkit_language();
    detail::watch_window_system();
}

void leave_application() {
    if (!detail::kit_made_application() || QApplication::instance() == nullptr) return;
    const auto* style = dynamic_cast<const kit_style*>(QApplication::style());
    if (style == nullptr) return;
    QStyle* own = QStyleFactory::create(style->baseStyle()->name());
    QApplication::setStyle(own != nullptr ? own : QStyleFactory::create(QString::fromUtf8("Fusion")));
}

void set_application_icons(int big_icon, int small_icon) {
    QApplication::setWindowIcon(detail::window_icon(big_icon, small_icon));
}

intptr_t run_modal(int dialog_id, dialog_handler& handler, dialog* owner) {
    const dialog_template* t = find_dialog(dialog_id);
    return t != nullptr ? run_modal(*t, handler, owner) : -1;
}

intptr_t run_modal(const dialog_template& t, dialog_handler& handler, dialog* owner) {
    dialog_state* s = detail::build(t, handler, owner, nullptr, true);
    s->frame->setWindowModality(Qt::ApplicationModal);
    // The window goes now, not when control next reaches the main loop: a batch runs its jobs'
    // dialogs one after another without returning there, and each kept its window until the end.
    // It goes as well when an exception from a handler leaves the loop: a dialog left among the
    // open ones, its window modal, would take the input of every window after it.
    QWidget* window = s->frame;
    const auto close_window = [s, window] {
        detail::dispose(s, false);
        window->hide();
        delete window;
    };
    try {
        detail::initialise(*s);
        if (!s->ending) {
            detail::notify_modal_started();
            detail::run_modal_loop(*s->frame);
        }
    } catch (...) {
        s->ending = true;
        close_window();
        throw;
    }
    const intptr_t result = s->result;
    close_window();
    return result;
}

dialog* create_modeless(int dialog_id, dialog_handler& handler, dialog* owner, bool shown) {
    const dialog_template* t = find_dialog(dialog_id);
    return t != nullptr ? create_modeless(*t, handler, owner, shown) : nullptr;
}

dialog* create_modeless(const dialog_template& t, dialog_handler& handler, dialog* owner, bool shown) {
    dialog_state* s = detail::build(t, handler, owner, nullptr, false);
    detail::initialise(*s);
    if (s->destroyed) return nullptr;
    if (shown) s->frame->show();
    return s->self.get();
}

namespace {
bool& main_loop_running() {
    static bool running = false;
    return running;
}
}  // namespace

int run_message_loop() {
    main_loop_running() = true;
    const int code = QApplication::exec();
    main_loop_running() = false;
    return code;
}

// Qt's exit also ends every loop started later, so it is left alone while no message loop
// runs (windows made and destroyed outside the loop, as tests do, end nothing).
void quit(int code) {
    post_call([code] {
        if (main_loop_running()) QCoreApplication::exit(code);
    });
}

void post_call(std::function<void()> call) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

std::vector<dialog*> open_dialogs() {
    std::vector<dialog*> out;
    for (dialog_state* s : detail::open_list()) out.push_back(s->self.get());
    return out;
}

dialog* find_open_dialog(int dialog_id) {
    const auto& list = detail::open_list();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->tmpl.id == dialog_id) return (*it)->self.get();
    return nullptr;
}

void set_modal_observer(std::function<void()> observer) {
    detail::modal_observer() = std::move(observer);
}

void set_help_file(const std::string& path) { detail::help_path() = path; }
const std::string& help_file() { return detail::help_path(); }

namespace {

// The desktop's frame around a window: known once the window shows (none before).
QMargins frame_of(const QWidget* w) {
    if (!w->isVisible()) return {};
    // The platform window's account is asked each time; the widget's copy of it may be one
    // taken before the window manager had told the frame's size.
    if (const QWindow* handle = w->windowHandle()) return handle->frameMargins();
    const QRect outer = w->frameGeometry();
    const QRect inner = w->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// `place` (without the frame) no larger than the area with its frame (nor smaller than the
// window can be), then inside it; a window that cannot be made small enough keeps its top left
// corner on the area.
QRect fitted(QRect place, const QMargins& frame, const QRect& area, const QSize& least) {
    place.setWidth(std::max(least.width(), std::min(place.width(), area.width() - frame.left() - frame.right())));
    place.setHeight(std::max(least.height(), std::min(place.height(), area.height() - frame.top() - frame.bottom())));
    const QRect outer = place.marginsAdded(frame);
    const int x = std::max(area.left(), std::min(outer.left(), area.left() + area.width() - outer.width()));
    const int y = std::max(area.top(), std::min(outer.top(), area.top() + area.height() - outer.height()));
    place.moveTopLeft(QPoint(x + frame.left(), y + frame.top()));
    return place;
}

// Where a window of `size` (without the desktop's frame) stands centred in the area with its
// frame; one larger than the area keeps its frame's top left corner on it, so that its title bar
// and the top of its controls stay in reach.
QRect centred(const QSize& size, const QMargins& frame, const QRect& area) {
    const int outer_width = size.width() + frame.left() + frame.right();
    const int outer_height = size.height() + frame.top() + frame.bottom();
    const int x = std::max(area.left(), area.left() + (area.width() - outer_width) / 2);
    const int y = std::max(area.top(), area.top() + (area.height() - outer_height) / 2);
    return QRect(QPoint(x + frame.left(), y + frame.top()), size);
}

// Places a window that was placed before it showed once more when the desktop has put its frame
// around it: only the window manager knows how wide the frame is, and it tells only after the
// window is mapped, which may be well after the window's first events (a window put at the
// area's right edge had its frame's border and bottom outside it). Goes after its one placement.
class frame_fitter : public QObject {
public:
    static constexpr const char* name = "frame_fitter";
    // Where a window that stands at `from` goes (both without the frame) with that frame.
    using placement = std::function<QRect(const QRect& from, const QMargins& frame)>;

    frame_fitter(QWidget* w, placement place) : QObject(w), w_(w), place_(std::move(place)) {
        setObjectName(QString::fromLatin1(name));
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate: break;
        default: return false;
        }
        const QMargins shown = frame_of(w_);
        if (shown.isNull()) return false;
        w_->removeEventFilter(this);
        // Not inside the event (a paint, a move) that told of the frame.
        QMetaObject::invokeMethod(
            w_,
            [w = w_, place = place_] {
                const QRect now = w->geometry();
                const QRect there = place(now, frame_of(w));
                if (there != now) w->setGeometry(there);
            },
            Qt::QueuedConnection);
        deleteLater();
        return false;
    }

private:
    QWidget* w_;
    placement place_;
};

// Puts the window where `place` takes it from `start` with the frame it has, or, before it
// shows, with a title bar as tall as the style draws one (as the toolkit takes it when it
// restores a window), and once more when the desktop has told its frame.
void place_with_frame(QWidget* w, const QRect& start, const frame_fitter::placement& place) {
    QMargins frame = frame_of(w);
    if (!frame.isNull()) {
        w->setGeometry(place(start, frame));
        return;
    }
    frame.setTop(w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w));
    w->setGeometry(place(start, frame));
    delete w->findChild<QObject*>(frame_fitter::name, Qt::FindDirectChildrenOnly);
    new frame_fitter(w, place);
}

// The least size at which a window is usable: what its layout needs (a dialog's fixed size, a
// main window's least client size with its menu bar), and the whole width of its menu bar, so
// that every menu shows.
QSize usable_size(QWidget* w) {
    if (QLayout* layout = w->layout()) layout->activate();
    QSize least = w->minimumSize().expandedTo(w->minimumSizeHint());
    if (auto* bar = w->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
        least.setWidth(std::max(least.width(), bar->sizeHint().width()));
    return least;
}

}  // namespace

void place_window(dialog& d, const rect& r) {
    QWidget* w = d.window();
    const QSize least = usable_size(w);
    const QRect place(r.left, r.top, std::max(1, r.width()), std::max(1, r.height()));
    const QScreen* screen = QGuiApplication::screenAt(place.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        w->setGeometry(place);
        return;
    }
    const QRect area = screen->availableGeometry();
    place_with_frame(w, place, [area, least](const QRect& from, const QMargins& frame) {
        return fitted(from, frame, area, least);
    });
}

void center_window(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (window == nullptr || screen == nullptr) return;
    // A window not shown yet has no size of its own until it shows: its layout gives it then
    // (a wizard centred from its first page's start was centred as a point, and opened with its
    // corner at the middle of the screen).
    if (!window->isVisible()) {
        if (QLayout* layout = window->layout()) layout->activate();
        if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
    }
    const QRect area = screen->availableGeometry();
    place_with_frame(window, window->geometry(),
                     [area](const QRect& from, const QMargins& frame) { return centred(from.size(), frame, area); });
}

void center_window(dialog& d) { center_window(d.window()); }

int updown_edit(dialog& d, int edit_id, int max_chars, int upper, int lower, int pos, int step) {
    if (!d.has(edit_id) || qobject_cast<QLineEdit*>(d.widget(edit_id)) == nullptr) return 0;
    d.limit_text(edit_id, max_chars);
    dialog_state* s = d.state_;
    detail::control_entry& e =
        detail::add_updown(s, edit_id + 1000, edit_id, buddy_int | arrow_keys, nullptr);
    e.lower = lower;
    e.upper = upper;
    e.step = step;
    d.set_pos(edit_id + 1000, pos);
    return edit_id + 1000;
}

bool save_screenshot(const dialog& d, const std::string& path) { return save_screenshot(d.window(), path); }

bool save_screenshot(QWidget* window, const std::string& path) {
    if (window == nullptr) return false;
    const QPixmap shot = window->grab();
    QWidget* popup = detail::help_popup_over(window);
    if (popup == nullptr) return shot.save(qs(path), "PNG");
    // The window with its help pop-up where it shows, on the desktop's colour.
    const QRect at(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect popup_at(popup->pos(), popup->size());
    const QRect all = at.united(popup_at);
    QPixmap both(all.size());
    both.fill(QApplication::palette().color(QPalette::Dark));
    QPainter painter(&both);
    painter.drawPixmap(at.topLeft() - all.topLeft(), shot);
    painter.drawPixmap(popup_at.topLeft() - all.topLeft(), popup->grab());
    painter.end();
    return both.save(qs(path), "PNG");
}

}  // namespace ui
