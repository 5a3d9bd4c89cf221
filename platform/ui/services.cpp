#include "platform/ui/services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "platform/help_file.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/resources.h"

namespace ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::vector<help_request>& help_log() {
    static std::vector<help_request> log;
    return log;
}

QWidget* owner_window(dialog* owner) { return owner != nullptr ? owner->window() : nullptr; }

// A filter as Qt reads it: the description, then the patterns in parentheses (which Qt takes
// from the last pair and hides, so a description that names its patterns shows them once).
QString qt_filter(const file_filter& f) {
    QString patterns = qs(f.patterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return qs(f.description) + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

void add_items(QMenu* menu, const std::vector<menu_item>& items) {
    for (const menu_item& item : items) {
        if (!item.items.empty()) {
            QMenu* sub = menu->addMenu(qs(item.text));
            sub->setFont(menu->font());
            add_items(sub, item.items);
        } else if (item.command == 0 && item.text.empty()) {
            menu->addSeparator();
        } else {
            QAction* a = menu->addAction(qs(item.text));
            if (!item.image.empty()) a->setIcon(detail::picture(item.image));
            a->setData(item.command);
            a->setEnabled(!(item.flags & menu_greyed));
            if (item.flags & menu_checked) {
                a->setCheckable(true);
                a->setChecked(true);
            }
        }
    }
}

// A help text in a small window of the tooltip's colours below the control it explains. Like
// any pop-up it goes at the next click, inside or out, and at the next key.
class help_popup : public QFrame {
public:
    help_popup(QWidget* owner, const QString& text) : QFrame(owner, Qt::Popup) {
        setObjectName(QStringLiteral("help_popup"));
        setAttribute(Qt::WA_DeleteOnClose);
        setFont(detail::dialog_font(9));
        setFrameShape(QFrame::Box);
        setPalette(tip_palette());
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 6, 8, 6);
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("help_text"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setText(text);
        // As wide as the text needs, at most about 45 average characters; as high as it then needs.
        const QFontMetrics metrics(label->font());
        const int widest = metrics.averageCharWidth() * 45;
        const int width =
            metrics.boundingRect(QRect(0, 0, widest, 100000), Qt::TextWordWrap, text).width();
        label->setFixedWidth(std::min(widest, width + 2));
        layout->addWidget(label);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Below `anchor` (global pixels), or above it where the screen ends, within the screen.
    void show_at(const QRect& anchor) {
        adjustSize();
        const QScreen* screen = QGuiApplication::screenAt(anchor.center());
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
        QPoint at(anchor.left() + std::min(anchor.width() / 4, 16), anchor.bottom() + 3);
        if (at.y() + height() > area.bottom()) at.setY(anchor.top() - height() - 3);
        at.setX(std::max(area.left(), std::min(at.x(), area.right() - width())));
        at.setY(std::max(area.top(), at.y()));
        move(at);
        show();
    }

protected:
    void keyPressEvent(QKeyEvent*) override { close(); }
    void mousePressEvent(QMouseEvent*) override { close(); }

private:
    static QPalette tip_palette() {
        QPalette p = QApplication::palette();
        p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
        p.setColor(QPalette::WindowText, p.color(QPalette::ToolTipText));
        return p;
    }
};

QPointer<help_popup>& shown_popup() {
    static QPointer<help_popup> popup;
    return popup;
}

// The kinds of entries that a chooser's detail list names, in Japanese: Qt's translations
// lack them. The provider lives as long as its chooser.
class chooser_kinds : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        if (current_language() != language::japanese) return QFileIconProvider::type(info);
        if (info.isDir()) return QString::fromUtf8("フォルダ");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QString::fromUtf8("ファイル") : suffix + QString::fromUtf8(" ファイル");
    }
};

struct box_choice {
    QMessageBox::StandardButton button;
    int result;
    detail::kit_text text;
};

// The work area of the screen a window shows on (the primary one without an owner).
QRect work_area(QWidget* owner) {
    const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

// Whether a message box of the toolkit holds the text within the work area: it wraps its text
// at about half the screen's width (at most 500 pixels) and grows as tall as the text needs,
// with room besides for its buttons, margins and the desktop's title bar.
bool box_holds(const QString& text, const QFont& font, const QRect& area) {
    const QFontMetrics metrics(font);
    const int width = std::min(area.width() / 2, 500);
    const int height = metrics.boundingRect(QRect(0, 0, width, 1 << 24), Qt::TextWordWrap, text).height();
    return height + 4 * metrics.height() + 100 <= area.height();
}

// Widens a message box, whose width otherwise follows its text alone, so that the desktop's
// title bar shows its whole caption. The window manager draws the caption in a face of its
// own, which the program cannot ask for: the caption is measured in bold in the faces the
// desktop names for titles and for everything, the wider of the two (not in the dialogs' narrow
// face: a box that fitted its caption in that had it cut by the window manager), with room
// beside it for the window's icon and three buttons. The box's layout is final once its texts,
// icon and buttons are set.
void make_room_for_caption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr || box.windowTitle().isEmpty()) return;
    int width = 0;
    for (const QFontDatabase::SystemFont kind : {QFontDatabase::TitleFont, QFontDatabase::GeneralFont}) {
        QFont font = QFontDatabase::systemFont(kind);
        font.setBold(true);
        const QFontMetrics metrics(font);
        width = std::max(width, metrics.horizontalAdvance(box.windowTitle()) + 4 * metrics.height());
    }
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// Whether the buttons hold an answer for Escape and the close box: Cancel, or OK alone. A
// question of Yes and No must be answered by one of them, as such a box of the system is:
// taking No for Escape would lose what the No of "Save changes?" discards.
bool may_dismiss(const std::vector<box_choice>& choices) {
    for (const box_choice& c : choices)
        if (c.result == id_cancel) return true;
    return choices.size() == 1;
}

// Keeps a box that must be answered open: Escape and a request to close it (its close box,
// the desktop's close keys) do nothing. The toolkit's own closing of a box that was answered
// does not reach this filter (the toolkit takes that close event first).
class answer_required : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
            return true;
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A box for a text taller than a message box can show on the screen: the text scrolls in a
// read-only field (wrapped at the field's width, long names inside a word too), and the box
// with its buttons stays inside the work area. The first button is the default; Escape and
// the close box answer Cancel, or OK when it is the only button, and do nothing otherwise.
int scrolling_box(QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon,
                  const std::vector<box_choice>& choices, bool foreground) {
    QDialog box(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    box.setObjectName(QStringLiteral("scrolling_box"));
    box.setWindowTitle(caption);
    box.setFont(detail::dialog_font(9));
    if (foreground) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* outer = new QVBoxLayout(&box);
    auto* body = new QHBoxLayout;
    if (icon != QMessageBox::NoIcon) {
        // The picture a message box of the toolkit shows for that icon, at its size.
        const QStyle::StandardPixmap standard = icon == QMessageBox::Critical   ? QStyle::SP_MessageBoxCritical
                                                : icon == QMessageBox::Question ? QStyle::SP_MessageBoxQuestion
                                                : icon == QMessageBox::Warning  ? QStyle::SP_MessageBoxWarning
                                                                                : QStyle::SP_MessageBoxInformation;
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        auto* picture = new QLabel(&box);
        picture->setPixmap(box.style()->standardIcon(standard, nullptr, &box).pixmap(size, size));
        picture->setAlignment(Qt::AlignTop);
        body->addWidget(picture);
    }
    auto* field = new QPlainTextEdit(&box);
    field->setObjectName(QStringLiteral("box_text"));
    field->setReadOnly(true);
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    field->setPlainText(text);
    body->addWidget(field, 1);
    outer->addLayout(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    int result = choices.size() == 1 ? choices.front().result : id_cancel;
    answer_required required;
    if (!may_dismiss(choices)) box.installEventFilter(&required);
    for (size_t i = 0; i < choices.size(); ++i) {
        auto* b = new QPushButton(detail::kit_string(choices[i].text), &box);
        const int answer = choices[i].result;
        QObject::connect(b, &QPushButton::clicked, &box, [&box, &result, answer] {
            result = answer;
            box.accept();
        });
        if (i == 0) {
            b->setDefault(true);
            b->setFocus();
        }
        row->addWidget(b);
    }
    outer->addLayout(row);

    // About 100 characters wide, as tall as the work area allows less the desktop's title bar;
    // once shown, the frame the desktop put around it is brought inside the work area too.
    const QRect area = work_area(owner);
    const QFontMetrics metrics(field->font());
    const int width = std::min(area.width() - 8, metrics.averageCharWidth() * 100 + 80);
    const int height = std::max(120, area.height() - 48);
    box.resize(width, height);
    box.move(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2);
    QTimer::singleShot(0, &box, [&box, area] {
        const QRect frame = box.frameGeometry();
        const int excess_w = std::max(0, frame.width() - area.width());
        const int excess_h = std::max(0, frame.height() - area.height());
        if (excess_w > 0 || excess_h > 0) box.resize(box.width() - excess_w, box.height() - excess_h);
        const QRect now = box.frameGeometry();
        box.move(box.pos() + QPoint(std::clamp(now.left(), area.left(), area.right() + 1 - now.width()) - now.left(),
                                    std::clamp(now.top(), area.top(), area.bottom() + 1 - now.height()) - now.top()));
    });
    detail::notify_modal_started();
    box.exec();
    return result;
}

// The platform's own: Qt's message boxes, file dialogs and menus, help pop-ups.
class platform_services : public services {
public:
    int message_box(dialog* owner, const std::string& text, const std::string& caption,
                    unsigned flags) override {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (flags & box_icon_mask) {
        case box_icon_error: icon = QMessageBox::Critical; break;
        case box_icon_question: icon = QMessageBox::Question; break;
        case box_icon_warning: icon = QMessageBox::Warning; break;
        case box_icon_information: icon = QMessageBox::Information; break;
        default: break;
        }
        using choice = box_choice;
        using detail::kit_text;
        std::vector<choice> choices;
        switch (flags & box_buttons_mask) {
        case box_ok_cancel:
            choices = {{QMessageBox::Ok, id_ok, kit_text::ok},
                       {QMessageBox::Cancel, id_cancel, kit_text::cancel}};
            break;
        case box_yes_no_cancel:
            choices = {{QMessageBox::Yes, id_yes, kit_text::yes},
                       {QMessageBox::No, id_no, kit_text::no},
                       {QMessageBox::Cancel, id_cancel, kit_text::cancel}};
            break;
        case box_yes_no:
            choices = {{QMessageBox::Yes, id_yes, kit_text::yes}, {QMessageBox::No, id_no, kit_text::no}};
            break;
        default: choices = {{QMessageBox::Ok, id_ok, kit_text::ok}}; break;
        }
        const QFont font = detail::dialog_font(9);
        if (!box_holds(qs(text), font, work_area(owner_window(owner))))
            return scrolling_box(owner_window(owner), qs(text), qs(caption), icon, choices,
                                 (flags & box_foreground) != 0);

        QMessageBox box(owner_window(owner));
        box.setFont(font);
        box.setText(qs(text));
        box.setWindowTitle(qs(caption));
        box.setIcon(icon);
        QMessageBox::StandardButtons buttons;
        for (const choice& c : choices) buttons |= c.button;
        box.setStandardButtons(buttons);
        // The buttons speak the program's language, whatever the toolkit's translations.
        for (const choice& c : choices)
            if (QAbstractButton* b = box.button(c.button)) b->setText(detail::kit_string(c.text));
        if (flags & box_foreground) box.setWindowFlag(Qt::WindowStaysOnTopHint);
        make_room_for_caption(box);
        answer_required required;
        if (!may_dismiss(choices)) box.installEventFilter(&required);
        detail::notify_modal_started();
        box.exec();
        const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
        for (const choice& c : choices)
            if (c.button == clicked) return c.result;
        return choices.size() == 1 ? id_ok : id_cancel;
    }

    bool choose_file(dialog* owner, file_request& request) override {
        chooser_kinds kinds;
        QFileDialog chooser(owner_window(owner), qs(request.title));
        chooser.setFont(detail::dialog_font(9));
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setIconProvider(&kinds);
        chooser.setOption(QFileDialog::HideNameFilterDetails);
        chooser.setOption(QFileDialog::DontConfirmOverwrite, !request.overwrite_prompt);
        chooser.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        chooser.setFileMode(request.save || !request.must_exist ? QFileDialog::AnyFile
                                                                : QFileDialog::ExistingFile);
        QStringList filters;
        for (const file_filter& f : request.filters) filters << qt_filter(f);
        if (!filters.isEmpty()) {
            chooser.setNameFilters(filters);
            const int index = request.filter_index - 1;
            if (index >= 0 && index < filters.size()) chooser.selectNameFilter(filters[index]);
        }
        if (!request.default_extension.empty()) chooser.setDefaultSuffix(qs(request.default_extension));
        if (!request.path.empty()) {
            const QFileInfo start(qs(request.path));
            if (start.isDir()) {
                chooser.setDirectory(start.absoluteFilePath());
            } else {
                chooser.setDirectory(start.absolutePath());
                chooser.selectFile(start.fileName());
            }
        }
        if (request.on_type_change)
            QObject::connect(&chooser, &QFileDialog::filterSelected, &chooser,
                             [&chooser, &request, filters](const QString& filter) {
                                 const int index = static_cast<int>(filters.indexOf(filter)) + 1;
                                 const QStringList typed = chooser.selectedFiles();
                                 const std::string name =
                                     typed.isEmpty() ? std::string()
                                                     : QFileInfo(typed.first()).fileName().toStdString();
                                 const std::string replaced = request.on_type_change(index, name);
                                 if (!replaced.empty()) chooser.selectFile(qs(replaced));
                             });
        QLineEdit* field = nullptr;
        if (!request.field_label.empty()) {
            if (auto* grid = qobject_cast<QGridLayout*>(chooser.layout())) {
                const int row = grid->rowCount();
                auto* label = new QLabel(qs(request.field_label), &chooser);
                field = new QLineEdit(qs(request.field_text), &chooser);
                if (request.field_limit > 0) field->setMaxLength(request.field_limit);
                label->setBuddy(field);
                grid->addWidget(label, row, 0);
                grid->addWidget(field, row, 1, 1, grid->columnCount() - 1);
            }
        }
        detail::notify_modal_started();
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return false;
        request.path = chooser.selectedFiles().first().toStdString();
        if (field != nullptr) request.field_text = field->text().toStdString();
        if (!filters.isEmpty())
            request.filter_index = static_cast<int>(filters.indexOf(chooser.selectedNameFilter())) + 1;
        return true;
    }

    bool choose_folder(dialog* owner, const std::string& title, std::string& folder) override {
        chooser_kinds kinds;
        QFileDialog chooser(owner_window(owner), qs(title));
        chooser.setFont(detail::dialog_font(9));
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setIconProvider(&kinds);
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly);
        if (!folder.empty()) chooser.setDirectory(qs(folder));
        detail::notify_modal_started();
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return false;
        folder = chooser.selectedFiles().first().toStdString();
        return true;
    }

    int popup_menu(dialog* owner, const std::vector<menu_item>& items, int x, int y) override {
        QMenu menu(owner_window(owner));
        menu.setFont(detail::dialog_font(9));
        add_items(&menu, items);
        detail::notify_modal_started();
        QAction* chosen = menu.exec(QPoint(x, y));
        return chosen != nullptr ? chosen->data().toInt() : 0;
    }

    void help(dialog* owner, const help_request& request) override {
        help_log().push_back(request);
        if (shown_popup()) shown_popup()->close();
        QWidget* window = owner_window(owner);
        auto* popup = new help_popup(window, qs(help_text(request)));
        shown_popup() = popup;
        QRect anchor;
        const int control = static_cast<int>(request.context - help_context_base);
        if (QWidget* w = owner != nullptr && control > 0 ? owner->widget(control) : nullptr;
            w != nullptr && w->isVisible())
            anchor = QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        else if (window != nullptr)
            anchor = QRect(window->mapToGlobal(window->rect().center()), QSize(1, 1));
        popup->show_at(anchor);
    }

    // The desktop's sound players take the file as an argument of their own; no shell is
    // involved, so no file name can change what runs.
    void play_sound(const std::string& file) override {
        for (const char* player : {"paplay", "aplay"}) {
            const QString program = QStandardPaths::findExecutable(QString::fromLatin1(player));
            if (!program.isEmpty()) {
                QProcess::startDetached(program, {qs(file)});
                return;
            }
        }
    }

    bool open_url(const std::string& url) override {
        return QDesktopServices::openUrl(QUrl(qs(url), QUrl::StrictMode));
    }
};

services*& chosen() {
    static services* s = nullptr;
    return s;
}

}  // namespace

services& current_services() {
    static platform_services platform;
    return chosen() != nullptr ? *chosen() : platform;
}

void set_services(services* s) { chosen() = s; }

const std::vector<help_request>& recorded_help() { return help_log(); }

namespace {

std::map<std::string, std::string>& carried_help() {
    static std::map<std::string, std::string> files;
    return files;
}

}  // namespace

void set_help_contents(const std::string& path, std::string bytes) { carried_help()[path] = std::move(bytes); }

std::string help_text(const help_request& request) {
    const bool japanese = current_language() == language::japanese;
    plat::help_file file;
    const auto carried = carried_help().find(request.file);
    if (carried != carried_help().end() ? !file.parse(carried->second) : !file.load(request.file)) {
        const std::string name = QFileInfo(qs(request.file)).fileName().toStdString();
        return japanese ? "ヘルプ ファイル \"" + name + "\" を読み込めません。"
                        : "The help file \"" + name + "\" cannot be read.";
    }
    if (const std::string* text = file.find(japanese ? "ja" : "en", request.context, request.dialog))
        return *text;
    if (const std::string* text = file.find("en", request.context, request.dialog)) return *text;
    return japanese ? "この項目にはヘルプがありません。" : "No help is available for this item.";
}

namespace detail {

QWidget* help_popup_over(QWidget* window) {
    help_popup* popup = shown_popup();
    return popup != nullptr && popup->isVisible() && popup->parentWidget() != nullptr &&
                   popup->parentWidget()->window() == window
               ? popup
               : nullptr;
}

}  // namespace detail

int warning_box(const char* text, const char* caption) {
    auto show = [&] {
        const std::vector<dialog*> open = open_dialogs();
        return current_services().message_box(open.empty() ? nullptr : open.back(),
                                              text != nullptr ? text : "",
                                              caption != nullptr ? caption : "",
                                              box_ok | box_icon_warning);
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return 0;
    if (QThread::currentThread() == app->thread()) return show();
    // Another thread waits for the box as it would for the system's.
    int result = 0;
    QMetaObject::invokeMethod(app, [&] { result = show(); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace ui
